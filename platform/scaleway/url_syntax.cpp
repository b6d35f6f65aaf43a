/*
 * Validates a URL in one pass from the outside in, narrowing a view of the text and never copying
 * it. CheckURLSyntax cuts off the fragment, the scheme and the query in that order, then hands the
 * part between "//" and the next slash to CheckAuthority. That function strips the user name and
 * leaves host and port to CheckHost. The first rule broken ends the check, so the order of the
 * steps decides which error a text with several faults gets.
 */
#include "platform/scaleway/url_syntax.h"

#include <string>

namespace platform::scaleway {

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }

// Every '%' starts two hexadecimal digits.
bool ValidEscapes(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41"
    // passes.
    if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) return false;
    i += 2;
  }
  return true;
}

// The characters that Go lets a host name hold unescaped.
bool HostChar(char c) {
  // Bytes from 0x80 up pass, so a host name in UTF-8 is accepted without decoding.
  if (static_cast<unsigned char>(c) >= 0x80 || IsAlnum(c)) return true;
  return std::string_view("-_.~!$&'()*+,;=:[]<>\"%").find(c) != std::string_view::npos;
}

bool UserinfoChar(char c) {
  if (IsAlnum(c)) return true;
  return std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos;
}

// True for an empty text, so "host:" passes with an empty port. The value has no upper limit here.
bool AllDigits(std::string_view text) {
  for (char c : text)
    if (!IsDigit(c)) return false;
  return true;
}

Error CheckHost(std::string_view host) {
  // In a bracketed host only the closing bracket and the port are checked, not the text between
  // the brackets.
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    const std::string_view after = host.substr(close + 1);
    if (!after.empty() && (after.front() != ':' || !AllDigits(after.substr(1)))) {
      return Error("invalid port after host");
    }
    return {};
  }
  if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!AllDigits(host.substr(colon + 1))) return Error("invalid port after host");
    host = host.substr(0, colon);
  }
  if (!ValidEscapes(host)) return Error("invalid URL escape in host");
  for (char c : host)
    if (!HostChar(c)) return Error("invalid character in host name");
  return {};
}

Error CheckAuthority(std::string_view authority) {
  // The last '@' ends the user name, so "a@b@host" gives the user name "a@b" and the host "host".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    for (char c : userinfo)
      if (!UserinfoChar(c)) return Error("invalid character in user name");
    if (!ValidEscapes(userinfo)) return Error("invalid URL escape in user name");
    authority.remove_prefix(at + 1);
  }
  return CheckHost(authority);
}

}  // namespace

Error CheckURLSyntax(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return Error("invalid control character in URL");

  std::string_view rest = text;
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (!ValidEscapes(rest.substr(hash + 1))) return Error("invalid URL escape in fragment");
    rest = rest.substr(0, hash);
  }
  if (rest == "*") return {};

  // A scheme is letters, then letters, digits, '+', '-' or '.', up to a colon.
  bool has_scheme = false;
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error("missing protocol scheme");
      has_scheme = true;
      rest.remove_prefix(i + 1);
    }
    break;
  }
  rest = rest.substr(0, rest.find('?'));  // Go leaves the query unchecked

  if (!rest.starts_with('/')) {
    if (has_scheme) return {};  // opaque: "mailto:x"
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Error("first path segment in URL cannot contain colon");
    }
  }
  if ((has_scheme || !rest.starts_with("///")) && rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    if (Error err = CheckAuthority(rest.substr(0, slash)); err.Failed()) return err;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!ValidEscapes(rest)) return Error("invalid URL escape in path");
  return {};
}

}  // namespace platform::scaleway
