/*
 * Percent-encodes bytes for AWS requests in two passes: the first counts the output, the second
 * writes through a raw pointer into a string already grown to that size. Both passes must judge
 * each byte by the same test, or the writes would not end where the string does.
 */
#include "platform/aws/uri_encode.h"

namespace platform::aws {

namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// How many bytes the encoding of text takes.
size_t EncodedSize(std::string_view text, bool keep_slash) {
  size_t size = text.size();
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // An encoded byte takes three places instead of one: "a b/c" needs 5 + 2 + 2 = 9.
    if (!Unreserved(b) && !(keep_slash && b == '/')) size += 2;
  }
  return size;
}

}  // namespace

void AppendUriEncoded(std::string& out, std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const size_t start = out.size();
  out.resize(start + EncodedSize(text, keep_slash));
  char* p = out.data() + start;
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and its shift would index
    // outside kHex.
    const auto b = static_cast<unsigned char>(c);
    if (Unreserved(b) || (keep_slash && b == '/')) {
      *p++ = c;
    } else {
      *p++ = '%';
      *p++ = kHex[b >> 4];
      *p++ = kHex[b & 0x0f];
    }
  }
}

std::string UriEncode(std::string_view text, bool keep_slash) {
  std::string out;
  AppendUriEncoded(out, text, keep_slash);
  return out;
}

std::string EncodeForm(std::span<const std::pair<std::string, std::string>> params) {
  size_t size = 0;
  for (const auto& [name, value] : params) size += EncodedSize(name, false) + EncodedSize(value, false) + 2;
  std::string out;
  out.reserve(size);
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    AppendUriEncoded(out, name);
    out += '=';
    AppendUriEncoded(out, value);
  }
  return out;
}

}  // namespace platform::aws
