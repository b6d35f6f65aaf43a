/*
 * Turns IP addresses from text into bytes and back, and classifies and compares them. Parse tries
 * the IPv4 reader first and the IPv6 reader only when the text has a colon; the IPv6 reader calls
 * the IPv4 one for a dotted tail. The length is the state that the rest works from: 0, 4 or 16,
 * with the unused bytes of a 4-byte address left at zero. IPv4 in its mapped form is recognised by
 * a fixed prefix, and the loopback and private checks reduce it to 4 bytes first, so both forms
 * take one path.
 */
#include "platform/net/ip.h"

#include <algorithm>

namespace platform::net {

namespace {

constexpr uint8_t kV4Prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

void AppendDecimal(std::string& out, unsigned v) {
  if (v >= 100) out.push_back(static_cast<char>('0' + v / 100));
  if (v >= 10) out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

void AppendHexGroup(std::string& out, unsigned v) {
  static constexpr char kHex[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned digit = (v >> shift) & 0xF;
    // Leading zeros are dropped, but the last digit is written whatever it is: 0x0db8 gives "db8"
    // and 0 gives "0".
    if (digit != 0 || started || shift == 0) {
      out.push_back(kHex[digit]);
      started = true;
    }
  }
}

// Parses "a.b.c.d" into four bytes: numbers from 0 to 255 without leading zeros.
bool ParseV4(std::string_view s, uint8_t* out) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
    size_t n = 0;
    unsigned v = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
      v = v * 10 + static_cast<unsigned>(s[n] - '0');
      // Stops within three digits, so v cannot overflow on a long run of digits.
      if (++n > 3 || v > 255) return false;
    }
    if (n == 0 || (n > 1 && s[0] == '0')) return false;
    out[i] = static_cast<uint8_t>(v);
    s.remove_prefix(n);
  }
  return s.empty();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseV6(std::string_view s, uint8_t* out) {
  int ellipsis = -1;  // byte position of "::"
  int i = 0;          // bytes written
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) {
      std::fill(out, out + 16, 0);
      return true;
    }
  }
  while (i < 16) {
    // A hex group, or an embedded IPv4 address in the last 4 bytes.
    size_t n = 0;
    unsigned v = 0;
    while (n < s.size() && HexValue(s[n]) >= 0) {
      v = v * 16 + static_cast<unsigned>(HexValue(s[n]));
      if (++n > 4) return false;
    }
    if (n == 0) return false;
    // The digits were only counted, not consumed, so ParseV4 rereads the number from its first
    // digit. Without "::" the dotted part must start at byte 12; with it, a start that leaves room
    // for 4 bytes will do.
    if (n < s.size() && s[n] == '.') {
      if (ellipsis < 0 && i != 12) return false;
      if (i + 4 > 16) return false;
      if (!ParseV4(s, out + i)) return false;
      i += 4;
      s = {};
      break;
    }
    out[i] = static_cast<uint8_t>(v >> 8);
    out[i + 1] = static_cast<uint8_t>(v);
    i += 2;
    s.remove_prefix(n);
    if (s.empty()) break;
    // A lone colon at the end is refused here, which also means that s[0] exists after the next
    // remove_prefix.
    if (s[0] != ':' || s.size() == 1) return false;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return false;
  if (i < 16) {
    if (ellipsis < 0) return false;
    const int n = 16 - i;
    // Moves the groups after "::" to the end, then zeroes the gap: "2001:db8::1" has i = 6 and
    // ellipsis = 4, so bytes 4 and 5 go to 14 and 15, and bytes 4 to 13 become 0.
    std::copy_backward(out + ellipsis, out + i, out + 16);
    std::fill(out + ellipsis, out + ellipsis + n, 0);
  } else if (ellipsis >= 0) {
    return false;  // "::" must stand for at least one group
  }
  return true;
}

}  // namespace

IP IP::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IP ip;
  ip.bytes_ = {a, b, c, d};
  ip.len_ = 4;
  return ip;
}

IP IP::FromBytes(std::span<const uint8_t> bytes) {
  IP ip;
  if (bytes.size() != 4 && bytes.size() != 16) return ip;
  std::copy(bytes.begin(), bytes.end(), ip.bytes_.begin());
  ip.len_ = static_cast<uint8_t>(bytes.size());
  return ip;
}

std::optional<IP> IP::Parse(std::string_view text) {
  IP ip;
  if (ParseV4(text, ip.bytes_.data())) {
    ip.len_ = 4;
    return ip;
  }
  // A failed ParseV4 may have left bytes behind; ParseV6 writes all 16 when it succeeds, so none
  // survive.
  if (text.find(':') != std::string_view::npos && ParseV6(text, ip.bytes_.data())) {
    ip.len_ = 16;
    return ip;
  }
  return std::nullopt;
}

bool IP::IsV4() const {
  return len_ == 4 || (len_ == 16 && std::equal(kV4Prefix, kV4Prefix + 12, bytes_.begin()));
}

IP IP::To4() const {
  if (len_ == 4) return *this;
  if (!IsV4()) return IP();
  return V4(bytes_[12], bytes_[13], bytes_[14], bytes_[15]);
}

IP IP::To16() const {
  if (len_ != 4) return *this;
  IP ip;
  std::copy(kV4Prefix, kV4Prefix + 12, ip.bytes_.begin());
  std::copy(bytes_.begin(), bytes_.begin() + 4, ip.bytes_.begin() + 12);
  ip.len_ = 16;
  return ip;
}

bool IP::IsLoopback() const {
  if (IsV4()) return To4().bytes_[0] == 127;
  if (len_ != 16) return false;
  return std::all_of(bytes_.begin(), bytes_.begin() + 15, [](uint8_t b) { return b == 0; }) &&
         bytes_[15] == 1;
}

bool IP::IsPrivate() const {
  if (IsV4()) {
    const IP v4 = To4();
    const uint8_t a = v4.bytes_[0];
    const uint8_t b = v4.bytes_[1];
    // The mask keeps the upper four bits of b, so 172.16 to 172.31 match and 172.32 does not.
    return a == 10 || (a == 172 && (b & 0xF0) == 16) || (a == 192 && b == 168);
  }
  return len_ == 16 && (bytes_[0] & 0xFE) == 0xFC;
}

bool IP::Equal(const IP& other) const {
  if (len_ == other.len_) return std::equal(bytes_.begin(), bytes_.begin() + len_, other.bytes_.begin());
  // Both sides have length 4 after To4, so the recursion ends at the comparison above.
  if (IsV4() && other.IsV4()) return To4().Equal(other.To4());
  return false;
}

void IP::AppendString(std::string& out) const {
  if (len_ == 0) {
    out += "<nil>";
    return;
  }
  if (IsV4()) {
    const size_t at = len_ == 4 ? 0 : 12;
    for (size_t i = 0; i < 4; ++i) {
      if (i > 0) out.push_back('.');
      AppendDecimal(out, bytes_[at + i]);
    }
    return;
  }
  // The eight 16-bit groups; the longest run of two or more zero groups
  // (the first one on a tie) becomes "::".
  unsigned groups[8];
  for (size_t g = 0; g < 8; ++g) groups[g] = (unsigned{bytes_[2 * g]} << 8) | bytes_[2 * g + 1];
  int best_start = -1;
  int best_len = 0;
  for (int g = 0; g < 8;) {
    int end = g;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - g > best_len) {
      best_start = g;
      best_len = end - g;
    }
    g = end == g ? g + 1 : end;
  }
  // Resetting both makes best_start + best_len equal -1, so no group loses its colon below.
  if (best_len < 2) best_start = -1, best_len = 0;
  for (int g = 0; g < 8; ++g) {
    if (g == best_start) {
      out += "::";
      g += best_len - 1;
      continue;
    }
    // The group right after "::" takes no colon: in 2001:db8::1 the run starts at 2 with length 5,
    // so group 7 follows it directly.
    if (g > 0 && g != best_start + best_len) out.push_back(':');
    AppendHexGroup(out, groups[g]);
  }
}

std::string IP::String() const {
  std::string out;
  AppendString(out);
  return out;
}

}  // namespace platform::net
