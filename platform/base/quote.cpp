#include "platform/base/quote.h"

#include "platform/base/utf8.h"

namespace platform {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, char32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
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

}  // namespace platform
