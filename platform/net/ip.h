#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::net {

// An IP address held as Go holds it: no bytes (the empty address), 4 bytes
// (IPv4) or 16 bytes (IPv6, or IPv4 in the IPv4-mapped form ::ffff:a.b.c.d).
// Both forms of one IPv4 address have the same text and compare equal.
class IP {
 public:
  IP() = default;
  static IP V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  // From raw bytes; any length other than 4 or 16 gives the empty address.
  static IP FromBytes(std::span<const uint8_t> bytes);

  // Dotted decimal ("10.0.0.1") or IPv6 text ("2001:db8::1", "::ffff:1.2.3.4").
  // IPv4 text gives 4 bytes. Nothing else parses: no zone, no brackets.
  static std::optional<IP> Parse(std::string_view text);

  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  std::span<const uint8_t> bytes() const { return {bytes_.data(), len_}; }

  // True for 4 bytes, or 16 bytes in the IPv4-mapped form.
  bool IsV4() const;
  // The 4-byte form of an IPv4 address; the empty address otherwise.
  IP To4() const;
  // The 16-byte form (IPv4 mapped); the empty address for the empty address.
  IP To16() const;
  bool IsLoopback() const;
  // RFC 1918 and RFC 4193 ranges: 10/8, 172.16/12, 192.168/16, fc00::/7.
  bool IsPrivate() const;
  // Same address, whatever the form of IPv4.
  bool Equal(const IP& other) const;

  // The standard text form: dotted decimal for IPv4 in either form, RFC 5952
  // for IPv6 (lower case, longest run of zero groups as "::"), "<nil>" for
  // the empty address.
  std::string String() const;
  void AppendString(std::string& out) const;

 private:
  std::array<uint8_t, 16> bytes_{};
  uint8_t len_ = 0;
};

}  // namespace platform::net
