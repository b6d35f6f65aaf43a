#include "platform/base/quote.h"

#include "platform/base/utf8.h"

namespace platform {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, char32_t v, int digits) {
  // Digits go out from the highest down: 0xE9 with 4 digits uses shifts 12, 8, 4 and 0 and gives
  // "00e9".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  // The quote and the backslash are printable, so they must be caught before the printable test
  // below.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  const bool keep = ascii_only ? (r < 0x80 && utf8::IsPrint(r)) : utf8::IsPrint(r);
  if (keep) {
    utf8::AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
    return;
  }
  if (!utf8::ValidRune(r)) r = utf8::kRuneError;
  if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

void AppendQuoted(std::string& out, std::string_view s, bool ascii_only) {
  out.push_back('"');
  while (!s.empty()) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
      AppendEscapedRune(out, b0, '"', ascii_only);
      s.remove_prefix(1);
      continue;
    }
    // Here the first byte is 0x80 or more, so size 1 can only mean a bad byte. A genuine U+FFFD
    // takes three bytes and goes on as a rune.
    const utf8::Decoded d = utf8::DecodeRune(s);
    if (d.size == 1) {  // not valid UTF-8: show the byte itself
      out += "\\x";
      AppendHex(out, b0, 2);
    } else {
      AppendEscapedRune(out, d.rune, '"', ascii_only);
    }
    s.remove_prefix(static_cast<size_t>(d.size));
  }
  out.push_back('"');
}

// The value of a hexadecimal digit; 16 or more for anything else.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 16;
}

}  // namespace

void AppendQuote(std::string& out, std::string_view s) { AppendQuoted(out, s, false); }

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuote(out, s);
  return out;
}

void AppendQuoteToASCII(std::string& out, std::string_view s) { AppendQuoted(out, s, true); }

std::string QuoteToASCII(std::string_view s) {
  std::string out;
  AppendQuoteToASCII(out, s);
  return out;
}

void AppendQuoteRune(std::string& out, char32_t r, bool ascii_only) {
  if (!utf8::ValidRune(r)) r = utf8::kRuneError;
  out.push_back('\'');
  AppendEscapedRune(out, r, '\'', ascii_only);
  out.push_back('\'');
}

// On false, value, tail and multibyte are left as they were. With a quote other than ' or ", both
// of these pass unescaped, and their backslash forms are refused.
bool UnquoteChar(std::string_view s, char quote, char32_t& value, std::string_view& tail, bool* multibyte) {
  bool mb = false;
  if (s.empty()) return false;
  auto c = static_cast<unsigned char>(s[0]);
  if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"')) return false;
  if (c >= 0x80) {
    utf8::Decoded d = utf8::DecodeRune(s);
    value = d.rune;
    tail = s.substr(static_cast<size_t>(d.size));
    if (multibyte != nullptr) *multibyte = true;
    return true;
  }
  if (c != '\\') {
    value = c;
    tail = s.substr(1);
    if (multibyte != nullptr) *multibyte = false;
    return true;
  }
  if (s.size() <= 1) return false;
  char e = s[1];
  s.remove_prefix(2);
  switch (e) {
    case 'a': value = '\a'; break;
    case 'b': value = '\b'; break;
    case 'f': value = '\f'; break;
    case 'n': value = '\n'; break;
    case 'r': value = '\r'; break;
    case 't': value = '\t'; break;
    case 'v': value = '\v'; break;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < n) return false;
      char32_t v = 0;
      for (size_t j = 0; j < n; ++j) {
        int d = HexDigit(s[j]);
        if (d >= 16) return false;
        // Eight digits fill the 32 bits exactly, so no digit is shifted out before the validity
        // check.
        v = (v << 4) | static_cast<char32_t>(d);
      }
      s.remove_prefix(n);
      if (e != 'x') {
        if (!utf8::ValidRune(v)) return false;
        mb = true;
      }
      value = v;
      break;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      // Octal escapes take exactly three digits: \101 runs 1, 8, 65 and gives 'A', while \400
      // reaches 256 and is refused.
      char32_t v = static_cast<char32_t>(e - '0');
      if (s.size() < 2) return false;
      for (size_t j = 0; j < 2; ++j) {
        if (s[j] < '0' || s[j] > '7') return false;
        v = (v << 3) | static_cast<char32_t>(s[j] - '0');
      }
      s.remove_prefix(2);
      if (v > 255) return false;
      value = v;
      break;
    }
    case '\\': value = '\\'; break;
    case '\'':
    case '"':
      if (e != quote) return false;
      value = static_cast<char32_t>(e);
      break;
    default: return false;
  }
  tail = s;
  if (multibyte != nullptr) *multibyte = mb;
  return true;
}

// When this returns false, out may already hold the part decoded before the error.
bool Unquote(std::string_view in, std::string& out) {
  out.clear();
  if (in.size() < 2) return false;
  char quote = in[0];
  size_t end = in.substr(1).find(quote);
  if (end == std::string_view::npos) return false;
  // end is now one past the first closing quote. For "..." and '...' texts the search only proves
  // that a quote follows, since it may be an escaped one; the loop below finds the real end.
  end += 2;
  if (quote == '`') {
    // Raw texts have no escapes, so the next backquote must be the last byte.
    if (end != in.size()) return false;
    for (size_t i = 1; i + 1 < end; ++i) {
      if (in[i] != '\r') out.push_back(in[i]);
    }
    return true;
  }
  if (quote != '"' && quote != '\'') return false;
  std::string_view rest = in.substr(1);
  while (!rest.empty() && rest[0] != quote) {
    char32_t r = 0;
    bool mb = false;
    std::string_view tail;
    if (rest[0] == '\n' || !UnquoteChar(rest, quote, r, tail, &mb)) return false;
    rest = tail;
    if (r < 0x80 || !mb) {
      out.push_back(static_cast<char>(r));
    } else {
      utf8::AppendRune(out, r);
    }
    // A single-quoted text holds one character, so 'ab' fails below, where b stands in place of
    // the closing quote.
    if (quote == '\'') break;
  }
  if (rest.empty() || rest[0] != quote) return false;
  rest.remove_prefix(1);
  return rest.empty();
}

bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    utf8::Decoded d = utf8::DecodeRune(s);
    s.remove_prefix(static_cast<size_t>(d.size));
    if (d.size > 1) {
      if (d.rune == 0xFEFF) return false;
      continue;
    }
    // Longer runes have left the loop body by now, so kRuneError here means an invalid byte.
    if (d.rune == utf8::kRuneError) return false;
    // Carriage return is among the refused characters, as Unquote would drop it from a raw text.
    if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
  }
  return true;
}

}  // namespace platform
