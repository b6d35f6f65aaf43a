/*
 * Signs HTTP requests with AWS Signature Version 4. Sign parses the URL, adds the date and session
 * token headers, collects the headers to sign, and hashes the canonical request into the string to
 * sign, whose HMAC goes into the Authorization header. The functions of namespace sigv4 expose the
 * same steps one at a time, built on the same helpers. The service repeats this computation on
 * what it receives, so the host, path, query and headers must be written here in exactly the form
 * it expects. OpenSSL contexts and the last signing key are kept per thread, so signing takes no
 * lock of its own.
 */
#include "platform/aws/sigv4.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/aws/sigv4_steps.h"
#include "platform/aws/uri_encode.h"
#include "platform/base/quote.h"

namespace platform::aws {

namespace {

using Digest = std::array<unsigned char, 32>;

// ---------------------------------------------------------------------------
// SHA-256 and HMAC-SHA256 through OpenSSL. The algorithms are fetched once;
// each thread keeps one digest and one MAC context, which OpenSSL re-keys for
// every use, so that a signature costs few allocations.

struct MdDeleter {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct MacDeleter {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};

// The static is initialized once, even with several threads arriving together. A failed fetch
// leaves null, which is kept as well, so callers test the result.
const EVP_MD* Sha256Algorithm() {
  static const std::unique_ptr<EVP_MD, MdDeleter> md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  return md.get();
}

// Not const, unlike the digest, because EVP_MAC_CTX_new takes a pointer to a mutable EVP_MAC.
EVP_MAC* HmacAlgorithm() {
  static const std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  return mac.get();
}

// The last signing key a thread derived, with what it was derived from: a
// key serves every request of one day to one region and service.
struct CachedKey {
  std::string secret;
  std::string date;
  std::string region;
  std::string service;
  sigv4::SigningKey key{};
  // True only while key belongs to the four strings above. It is set after they are all filled in,
  // so a half-written entry cannot match.
  bool valid = false;

  // Overwrites the secret and the key in memory. The secret keeps its length and then holds zero
  // bytes, so valid has to be reset for the entry to stop counting. The date, region and service
  // are not secret and stay as they are.
  void Clear() {
    OPENSSL_cleanse(secret.data(), secret.size());
    OPENSSL_cleanse(key.data(), key.size());
    valid = false;
  }
};

struct ThreadContexts {
  // Both contexts are created on first use and belong to this object; copying is deleted because
  // two copies would free the same contexts.
  EVP_MD_CTX* md = nullptr;
  EVP_MAC_CTX* mac = nullptr;
  CachedKey cached_key;

  ThreadContexts() = default;
  ThreadContexts(const ThreadContexts&) = delete;
  ThreadContexts& operator=(const ThreadContexts&) = delete;
  // Runs when the thread ends. The free functions accept null, which is what a thread that never
  // signed still has here.
  ~ThreadContexts() {
    cached_key.Clear();
    EVP_MD_CTX_free(md);
    EVP_MAC_CTX_free(mac);
  }
};

ThreadContexts& Contexts() {
  thread_local ThreadContexts contexts;
  return contexts;
}

// Returns false when the algorithm, the context or a step of the digest is not available; out is
// then not to be used. The init call resets the context, so whatever an earlier failed call left
// in it does not matter.
bool Sha256(std::string_view data, Digest& out) {
  ThreadContexts& c = Contexts();
  const EVP_MD* md = Sha256Algorithm();
  if (md == nullptr) return false;
  if (c.md == nullptr && (c.md = EVP_MD_CTX_new()) == nullptr) return false;
  unsigned int size = 0;
  return EVP_DigestInit_ex2(c.md, md, nullptr) == 1 &&
         EVP_DigestUpdate(c.md, data.data(), data.size()) == 1 &&
         EVP_DigestFinal_ex(c.md, out.data(), &size) == 1 && size == out.size();
}

// The digest is chosen once, when the thread's context is created; later calls pass no parameters
// to EVP_MAC_init, which then only sets the new key. The key is consumed by that call, before out
// is written, so key and out may be the same memory, as DeriveKey has it.
bool HmacSha256(std::span<const unsigned char> key, std::string_view data, Digest& out) {
  ThreadContexts& c = Contexts();
  if (c.mac == nullptr) {
    EVP_MAC* mac = HmacAlgorithm();
    if (mac == nullptr || (c.mac = EVP_MAC_CTX_new(mac)) == nullptr) return false;
    // A mutable array, since the parameter constructor takes a char pointer; the length 0 passed
    // with it makes OpenSSL measure the string itself.
    char digest_name[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                                 OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(c.mac, params) != 1) {
      // A context without its digest must not be kept: the next call would find it non-null and
      // skip this setup.
      EVP_MAC_CTX_free(c.mac);
      c.mac = nullptr;
      return false;
    }
  }
  size_t size = 0;
  return EVP_MAC_init(c.mac, key.data(), key.size(), nullptr) == 1 &&
         EVP_MAC_update(c.mac, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
         EVP_MAC_final(c.mac, out.data(), &size, out.size()) == 1 && size == out.size();
}

// Chains four HMACs, each result being the key of the next: "AWS4" plus the secret over the date
// ("20150830"), then the region ("us-east-1"), the service ("iam") and the fixed text
// "aws4_request". A key is therefore good for one day, region and service only.
bool DeriveKey(std::string_view secret, std::string_view date, std::string_view region,
               std::string_view service, sigv4::SigningKey& key) {
  std::string first;
  // Room for the four letters of "AWS4" and the secret, so that the appends do not reallocate and
  // leave a copy of the secret in freed memory that the cleanse below cannot reach.
  first.reserve(4 + secret.size());
  first.append("AWS4").append(secret);
  const auto* first_bytes = reinterpret_cast<const unsigned char*>(first.data());
  Digest k{};
  const bool ok = HmacSha256({first_bytes, first.size()}, date, k) && HmacSha256(k, region, k) &&
                  HmacSha256(k, service, k) && HmacSha256(k, "aws4_request", key);
  // No early return stands above this, so the intermediate keys are wiped after a failure too.
  OPENSSL_cleanse(first.data(), first.size());
  OPENSSL_cleanse(k.data(), k.size());
  return ok;
}

// The signing key for these inputs, from the thread's cache when it has it.
bool CachedSigningKey(std::string_view secret, std::string_view date, std::string_view region,
                      std::string_view service, sigv4::SigningKey& key) {
  CachedKey& cache = Contexts().cached_key;
  if (cache.valid && cache.secret == secret && cache.date == date && cache.region == region &&
      cache.service == service) {
    key = cache.key;
    return true;
  }
  // Wipes the old secret before the assignments below can shorten or move its buffer. It also
  // leaves the entry invalid if the derivation fails, so an old key is not paired with new inputs.
  cache.Clear();
  if (!DeriveKey(secret, date, region, service, key)) return false;
  cache.secret.assign(secret);
  cache.date.assign(date);
  cache.region.assign(region);
  cache.service.assign(service);
  cache.key = key;
  cache.valid = true;
  return true;
}

// Two lower-case digits per byte, the high half first: 0xa7 becomes "a7". The string is grown once
// and then filled through a pointer.
void AppendHex(std::string& out, std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const size_t start = out.size();
  out.resize(start + 2 * bytes.size());
  char* p = out.data() + start;
  for (const unsigned char b : bytes) {
    *p++ = kHex[b >> 4];
    *p++ = kHex[b & 0x0f];
  }
}

// ---------------------------------------------------------------------------
// The URL, as far as signing needs it.

struct Url {
  // The views in this struct point into the text given to ParseUrl, which has to outlive it. Sign
  // relies on this: it changes the request's headers while it holds a Url, but not the request's
  // url.
  bool https = false;
  std::string_view host;  // without brackets and zone id for an IPv6 literal
  bool ipv6 = false;
  int port = -1;  // -1 when the URL gives none
  std::string_view path;
  // Without its "?" and without the fragment; "/a" and "/a?" both give an empty query.
  std::string_view query;
};

// The sizes are compared first because this form of std::equal reads as many characters of b as a
// has. Only ASCII letters are folded.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

// The URL with whatever stands before an "@" of its authority hidden, for
// messages.
std::string Redacted(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const size_t start = scheme_end + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + "xxxxx" + std::string(url.substr(start + at));
}

Error UrlError(std::string_view url, std::string_view reason) {
  return Error(fmt::format("cannot sign a request for URL {}: {}", Quote(Redacted(url)), reason));
}

// Bytes that libcurl refuses in a host name.
bool BadHostByte(unsigned char c) {
  return c <= ' ' || c >= 0x7f ||
         std::string_view("/:#?!@{}[]\\$'\"^`*<>=;,+&()%").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

Result<Url> ParseUrl(std::string_view text) {
  for (const char c : text) {
    // Compared as unsigned: where char is signed, bytes from 0x80 up would be negative and pass
    // for control characters.
    const auto b = static_cast<unsigned char>(c);
    if (b <= ' ' || b == 0x7f) return Fail(UrlError(text, "it holds a space or a control character"));
  }
  Url url;
  const size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return Fail(UrlError(text, "it is not absolute"));
  const std::string_view scheme = text.substr(0, scheme_end);
  if (EqualFold(scheme, "https")) {
    url.https = true;
  } else if (!EqualFold(scheme, "http")) {
    return Fail(UrlError(text, "the scheme is not http or https"));
  }
  std::string_view rest = text.substr(scheme_end + 3);
  const size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view port;
  bool has_port = false;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return Fail(UrlError(text, "the IPv6 address has no closing bracket"));
    std::string_view address = authority.substr(1, close - 1);
    address = address.substr(0, address.find('%'));  // the zone id is not sent
    std::array<char, INET6_ADDRSTRLEN> copy{};
    in6_addr parsed{};
    // The address must be shorter than the zeroed buffer, so that a terminating zero is left for
    // inet_pton here and again in AppendUrlHost.
    if (address.size() >= copy.size()) return Fail(UrlError(text, "invalid IPv6 address"));
    std::copy(address.begin(), address.end(), copy.begin());
    if (inet_pton(AF_INET6, copy.data(), &parsed) != 1) return Fail(UrlError(text, "invalid IPv6 address"));
    url.host = address;
    url.ipv6 = true;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return Fail(UrlError(text, "invalid text after the IPv6 address"));
      has_port = true;
      port = after.substr(1);
    }
  } else {
    // Splitting at the last colon leaves an earlier one in the host, where BadHostByte refuses it:
    // "a:b:80" is an error, not host "a".
    const size_t colon = authority.rfind(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      has_port = true;
      port = authority.substr(colon + 1);
    }
    if (url.host.empty()) return Fail(UrlError(text, "it has no host"));
    for (const char c : url.host) {
      const auto b = static_cast<unsigned char>(c);
      // Tested ahead of BadHostByte, which refuses these bytes as well, so that the message names
      // the real cause.
      if (b >= 0x80) return Fail(UrlError(text, "host names that are not ASCII are not supported"));
      if (BadHostByte(b)) return Fail(UrlError(text, "invalid host name"));
    }
  }
  if (has_port && !port.empty()) {
    int value = 0;
    // from_chars accepts a leading minus sign, hence the separate check for digits; a number too
    // large for int is reported through ec. "0443" is taken as 443.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        value > 65535) {
      return Fail(UrlError(text, "invalid port"));
    }
    url.port = value;
  }

  // The fragment goes before the "?" is looked for, since it may hold one: "/a#b?c" has path "/a"
  // and no query.
  rest = rest.substr(0, rest.find('#'));
  const size_t question = rest.find('?');
  url.path = rest.substr(0, question);
  if (question != std::string_view::npos) url.query = rest.substr(question + 1);
  return url;
}

// Appends the host as libcurl writes it in the Host header: an IPv6 literal
// in brackets, in its shortest form when that is shorter than the written
// one; an IPv4 address in one of its short forms ("127.1") as a dotted
// quad; ":port" unless it is the scheme's default.
void AppendUrlHost(std::string& out, const Url& url) {
  if (url.ipv6) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    std::copy(url.host.begin(), url.host.end(), text.begin());  // ParseUrl checked the length
    in6_addr address{};
    std::array<char, INET6_ADDRSTRLEN> shortest{};
    out += '[';
    // "0:0:0:0:0:0:0:1" becomes "::1", but "FE80::1" stays as written, capitals included, because
    // its normal form is just as long.
    if (inet_pton(AF_INET6, text.data(), &address) == 1 &&
        inet_ntop(AF_INET6, &address, shortest.data(), shortest.size()) != nullptr &&
        std::string_view(shortest.data()).size() < url.host.size()) {
      out += shortest.data();
    } else {
      out += url.host;
    }
    out += ']';
  } else if (url.host[0] >= '0' && url.host[0] <= '9' && url.host.size() < 64) {
    // The size test in the condition leaves at least one zero at the end of this buffer, which
    // inet_aton needs to find the end of the text.
    std::array<char, 64> text{};
    std::copy(url.host.begin(), url.host.end(), text.begin());
    in_addr address{};
    std::array<char, INET_ADDRSTRLEN> dotted{};
    // A name that merely starts with a digit, such as "1a.example", is not an address to inet_aton
    // and is written as it stands.
    if (inet_aton(text.data(), &address) != 0 &&
        inet_ntop(AF_INET, &address, dotted.data(), dotted.size()) != nullptr) {
      out += dotted.data();
    } else {
      out += url.host;
    }
  } else {
    out += url.host;
  }
  // Port 443 is left out for https but written for http, and 80 the other way round.
  const int default_port = url.https ? 443 : 80;
  if (url.port >= 0 && url.port != default_port) {
    std::array<char, 8> digits{};
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), url.port);
    out += ':';
    out.append(digits.data(), end);
  }
}

// ---------------------------------------------------------------------------
// The canonical request.

// The path with "." and ".." segments resolved and empty segments dropped,
// each segment encoded once more (it is already encoded in the URL); "/" for
// an empty path.
void AppendCanonicalUri(std::string& out, std::string_view path) {
  // Works segment by segment on the text already written: "/a/./b/../c/" grows to "/a/b", is cut
  // back to "/a" by the "..", and ends as "/a/c/". The final slash is kept when the path ends in
  // an empty, "." or ".." segment and something precedes it.
  out += '/';
  // The position just after the leading slash. Text before it, such as the method when a whole
  // canonical request is built in out, is not touched by "..".
  const size_t base = out.size();
  bool trailing_slash = false;
  while (!path.empty()) {
    if (path[0] == '/') path.remove_prefix(1);
    const size_t end = std::min(path.find('/'), path.size());
    const std::string_view segment = path.substr(0, end);
    path.remove_prefix(end);
    if (segment.empty() || segment == ".") {
      trailing_slash = true;
    } else if (segment == "..") {
      const size_t slash = out.rfind('/');
      // Cuts the last segment together with its slash. When the slash found is the leading one, or
      // nothing is left to remove, the path goes back to "/" alone.
      out.resize(slash == std::string::npos || slash < base ? base : slash);
      trailing_slash = true;
    } else {
      if (out.size() > base) out += '/';
      AppendUriEncoded(out, segment);
      trailing_slash = false;
    }
  }
  if (trailing_slash && out.size() > base) out += '/';
}

// The value of a hex digit in either case, or -1 for another character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the encoding of text after decoding it as a query component ("+"
// is a space; a "%" without two hex digits stands for itself).
void AppendReencoded(std::string& out, std::string_view text) {
  std::array<char, 1> byte{};
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, the code of "/"; the step of 2 below then passes over the
      // digits.
      c = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    }
    // Each decoded byte is encoded at once and not looked at again, so "%2525" is decoded one
    // level only, to "%25". "a+b" and "a%20b" come out the same.
    byte[0] = c;
    AppendUriEncoded(out, {byte.data(), 1});
  }
}

// The query's parameters, names and values decoded and encoded again, sorted
// by name and then value and joined with "&"; "name=" for a name without a
// value.
void AppendCanonicalQuery(std::string& out, std::string_view query) {
  if (query.empty()) return;
  struct Parameter {
    // Offsets into encoded rather than views, which would dangle if the string had to move while
    // parameters are still being added.
    uint32_t name_start, name_size, value_start, value_size;
  };
  std::string encoded;
  encoded.reserve(3 * query.size());
  std::vector<Parameter> parameters;
  while (!query.empty()) {
    const size_t end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    query.remove_prefix(std::min(end + 1, query.size()));
    // Skips what lies between two ampersands in "a=1&&b=2".
    if (pair.empty()) continue;
    // Only the first "=" separates; in "a=b=c" the value is "b=c". Without one, the name is the
    // whole pair and the value stays empty.
    const size_t eq = std::min(pair.find('='), pair.size());
    Parameter p{};
    p.name_start = static_cast<uint32_t>(encoded.size());
    AppendReencoded(encoded, pair.substr(0, eq));
    p.name_size = static_cast<uint32_t>(encoded.size() - p.name_start);
    p.value_start = static_cast<uint32_t>(encoded.size());
    if (eq < pair.size()) AppendReencoded(encoded, pair.substr(eq + 1));
    p.value_size = static_cast<uint32_t>(encoded.size() - p.value_start);
    parameters.push_back(p);
  }
  const std::string_view all(encoded);
  const auto name = [&](const Parameter& p) { return all.substr(p.name_start, p.name_size); };
  const auto value = [&](const Parameter& p) { return all.substr(p.value_start, p.value_size); };
  // The order is that of the encoded text, as the signature requires, and repeated names are kept:
  // "b=2&a=2&a=1&c" becomes "a=1&a=2&b=2&c=". Names are compared apart from values because "="
  // sorts after "-": joined, "a-b=1" would come before "a=1".
  std::sort(parameters.begin(), parameters.end(), [&](const Parameter& a, const Parameter& b) {
    const int by_name = name(a).compare(name(b));
    return by_name != 0 ? by_name < 0 : value(a) < value(b);
  });
  bool first = true;
  for (const Parameter& p : parameters) {
    if (!first) out += '&';
    first = false;
    out.append(name(p)).append("=").append(value(p));
  }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Appends value without leading and trailing white space, each inner run of
// white space (the line breaks of a folded value included) as one space.
void AppendCanonicalValue(std::string& out, std::string_view value) {
  bool first = true;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && IsSpace(value[i])) ++i;
    const size_t start = i;
    while (i < value.size() && !IsSpace(value[i])) ++i;
    // Only white space was left, so the loop ends before a separating space is added: "  a   b "
    // becomes "a b".
    if (start == i) break;
    if (!first) out += ' ';
    first = false;
    out.append(value, start, i - start);
  }
}

// A header that is signed: one of the request's, or the host of the URL.
struct SignedHeader {
  std::string_view name;
  // An empty span can stand for the URL's host because HeaderList leaves out headers that have no
  // values.
  std::span<const std::string> values;  // empty for the URL's host
};

// Orders names as if both were in lower case, which is how they are written later, without making
// lower-case copies.
bool LessFold(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

// Headers left out of the signature, so they may still change after signing. Authorization has to
// be among them, as it carries the result.
bool Unsigned(std::string_view name) {
  return EqualFold(name, "Authorization") || EqualFold(name, "User-Agent") ||
         EqualFold(name, "X-Amzn-Trace-Id") || EqualFold(name, "Expect");
}

void AppendLower(std::string& out, std::string_view name) {
  for (const char c : name) out += Lower(c);
}

// The headers to sign, sorted by name; kept on the stack unless there are many.
class HeaderList {
 public:
  // The items refer to the names and values inside header, so the header must not change while the
  // list is in use. Sign therefore sets the date and token before building it and Authorization
  // after its last use.
  explicit HeaderList(const http::Header& header) {
    bool has_host = false;
    // Starts at 1 for the URL's host. Headers that will not be signed are counted too, so this is
    // an upper bound for the storage, not the final number.
    size_t count = 1;
    for (const http::Header::Entry& entry : header) count += entry.values.empty() ? 0 : 1;
    std::span<SignedHeader> storage(inline_);
    if (count > inline_.size()) {
      heap_.resize(count);
      storage = heap_;
    }
    size_t n = 0;
    for (const http::Header::Entry& entry : header) {
      if (entry.values.empty() || Unsigned(entry.name)) continue;
      // A Host header of the request takes the place of the URL's host, so that the name is signed
      // once and with the value the request sets.
      has_host = has_host || EqualFold(entry.name, "Host");
      storage[n++] = SignedHeader{entry.name, entry.values};
    }
    if (!has_host) storage[n++] = SignedHeader{"host", {}};
    items_ = storage.first(n);
    std::sort(items_.begin(), items_.end(),
              [](const SignedHeader& a, const SignedHeader& b) { return LessFold(a.name, b.name); });
  }
  // items_ points into this object's own storage; in a copy it would still point into the
  // original.
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;

  std::span<const SignedHeader> items() const { return items_; }

  // The size of the names that AppendNames writes.
  size_t NamesSize() const {
    // Counts a separator for each name, one more than is written: "host;x-amz-date" has 15
    // characters and gives 16. It serves to reserve space.
    size_t size = 0;
    for (const SignedHeader& h : items_) size += h.name.size() + 1;
    return size;
  }

  // "host;x-amz-date"
  void AppendNames(std::string& out) const {
    bool first = true;
    for (const SignedHeader& h : items_) {
      if (!first) out += ';';
      first = false;
      AppendLower(out, h.name);
    }
  }

 private:
  std::array<SignedHeader, 24> inline_{};
  std::vector<SignedHeader> heap_;
  std::span<SignedHeader> items_;
};

// The canonical request up to the signed headers, which the caller appends
// with the body hash.
void AppendCanonicalStart(std::string& out, const http::Request& request, const Url& url,
                          const HeaderList& headers) {
  out.append(request.method).append("\n");
  AppendCanonicalUri(out, url.path);
  out += '\n';
  AppendCanonicalQuery(out, url.query);
  out += '\n';
  for (const SignedHeader& h : headers.items()) {
    AppendLower(out, h.name);
    out += ':';
    if (h.values.empty()) {
      AppendUrlHost(out, url);
    } else {
      bool first = true;
      for (const std::string& value : h.values) {
        // Several values of one header form a single line, joined by commas without a space.
        if (!first) out += ',';
        first = false;
        AppendCanonicalValue(out, value);
      }
    }
    out += '\n';
  }
  // The empty line between the headers and the list of their names is part of the format, in
  // addition to the break that ends the last header.
  out += '\n';
}

// A request without a body is hashed as empty text, so the canonical request still ends in a hash.
bool AppendBodyHash(std::string& out, const http::Request& request) {
  Digest digest{};
  if (!Sha256(request.body ? std::string_view(*request.body) : std::string_view(), digest)) return false;
  AppendHex(out, digest);
  return true;
}

// An upper bound of the canonical request's size for most requests, so that
// its buffer is allocated once.
size_t CanonicalSizeHint(const http::Request& request) {
  // Three bytes for each one of the URL, as percent-encoding may triple it. Names count twice
  // below, since they appear in the header lines and again in the list of signed names. An
  // estimate that is too low costs a reallocation, nothing else.
  size_t size = request.method.size() + 3 * request.url.size() + 160;
  for (const http::Header::Entry& entry : request.header) {
    size += 2 * entry.name.size() + 2;
    for (const std::string& value : entry.values) size += value.size() + 1;
  }
  return size;
}

Error CryptoError() { return Error("cannot sign the request: SHA-256 is not available from OpenSSL"); }

// Writes the same text as sigv4::StringToSign does with a scope from CredentialScope, but straight
// into the caller's buffer. The three have to stay in step, as does the scope that Sign puts into
// Authorization.
void AppendStringToSign(std::string& out, std::string_view datetime, std::string_view date,
                        std::string_view region, std::string_view service, const Digest& canonical_hash) {
  out.append(sigv4::kAlgorithm).append("\n").append(datetime).append("\n");
  out.append(date).append("/").append(region).append("/").append(service).append("/aws4_request\n");
  AppendHex(out, canonical_hash);
}

}  // namespace

// ---------------------------------------------------------------------------
// The steps.

namespace sigv4 {

Timestamp MakeTimestamp(Clock::time_point time) {
  using std::chrono::floor;
  // Rounds down rather than toward zero, so that a time before 1970 still falls on its own day
  // with a non-negative time of day.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto days = floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day ymd(days);
  const std::chrono::hh_mm_ss hms(seconds - days);
  // Keeps the year at four digits, so that the text has exactly the 16 characters written below,
  // as in "20150830T123600Z".
  const int year = std::clamp(static_cast<int>(ymd.year()), 0, 9999);
  Timestamp t;
  fmt::format_to_n(t.text, 16, "{:04}{:02}{:02}T{:02}{:02}{:02}Z", year, static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                   hms.seconds().count());
  return t;
}

std::string CredentialScope(std::string_view date, std::string_view region, std::string_view service) {
  return fmt::format("{}/{}/{}/aws4_request", date, region, service);
}

// The host as CanonicalRequest writes it for a request that has no Host header of its own.
Result<std::string> UrlHost(std::string_view url) {
  Result<Url> parsed = ParseUrl(url);
  if (!parsed) return Fail(parsed.error());
  std::string host;
  AppendUrlHost(host, *parsed);
  return host;
}

// Takes the request as it stands and adds no headers; the date and token must already be set if
// they are to be covered, which Sign does itself.
Result<std::string> CanonicalRequest(const http::Request& request) {
  Result<Url> url = ParseUrl(request.url);
  if (!url) return Fail(url.error());
  const HeaderList headers(request.header);
  std::string out;
  AppendCanonicalStart(out, request, *url, headers);
  headers.AppendNames(out);
  out += '\n';
  if (!AppendBodyHash(out, request)) return Fail(CryptoError());
  return out;
}

// Does not look at the URL, only at whether the request has a Host header, and so cannot fail.
std::string SignedHeaders(const http::Request& request) {
  std::string out;
  const HeaderList headers(request.header);
  headers.AppendNames(out);
  return out;
}

Result<std::string> StringToSign(std::string_view datetime, std::string_view scope,
                                 std::string_view canonical_request) {
  Digest digest{};
  if (!Sha256(canonical_request, digest)) return Fail(CryptoError());
  std::string out;
  out.append(kAlgorithm).append("\n").append(datetime).append("\n").append(scope).append("\n");
  AppendHex(out, digest);
  return out;
}

// Derives the key anew each time; the thread's cached key is neither used nor replaced.
Result<SigningKey> DeriveSigningKey(std::string_view secret, std::string_view date, std::string_view region,
                                    std::string_view service) {
  SigningKey key{};
  if (!DeriveKey(secret, date, region, service, key)) return Fail(CryptoError());
  return key;
}

Result<std::string> Signature(const SigningKey& key, std::string_view string_to_sign) {
  Digest mac{};
  if (!HmacSha256(key, string_to_sign, mac)) return Fail(CryptoError());
  std::string out;
  AppendHex(out, mac);
  return out;
}

Result<std::string> HexSha256(std::string_view data) {
  Digest digest{};
  if (!Sha256(data, digest)) return Fail(CryptoError());
  std::string out;
  AppendHex(out, digest);
  return out;
}

}  // namespace sigv4

// ---------------------------------------------------------------------------

Error Sign(http::Request& request, const Credentials& credentials, std::string_view region,
           std::string_view service, Clock::time_point time) {
  // Checked, like the URL below, before the request is touched, so these errors leave its headers
  // unchanged. The message names the source of the credentials and the missing part, not their
  // values.
  if (credentials.access_key_id.empty() || credentials.secret_access_key.empty()) {
    return Error(fmt::format("cannot sign the request: the credentials{}{} have no {}",
                             credentials.source.empty() ? "" : " from ", credentials.source,
                             credentials.access_key_id.empty() ? "access key id" : "secret access key"));
  }
  Result<Url> url = ParseUrl(request.url);
  if (!url) return url.error();

  const sigv4::Timestamp timestamp = sigv4::MakeTimestamp(time);
  // Set before the headers are collected, so that the date, and the session token if there is one,
  // are covered by the signature.
  request.header.Set("X-Amz-Date", timestamp.DateTime());
  if (!credentials.session_token.empty())
    request.header.Set("X-Amz-Security-Token", credentials.session_token);

  // The headers to sign; the Authorization that a former signature left is
  // not one of them.
  const HeaderList headers(request.header);

  std::string authorization;
  constexpr std::string_view kCredential = " Credential=";
  constexpr std::string_view kSignedHeaders = "/aws4_request, SignedHeaders=";
  constexpr std::string_view kSignature = ", Signature=";
  // Sized for the whole header value: 3 for the slashes around date and region, and two hex digits
  // for each byte of the signature.
  authorization.reserve(sigv4::kAlgorithm.size() + kCredential.size() + credentials.access_key_id.size() +
                        timestamp.Date().size() + region.size() + service.size() + 3 + kSignedHeaders.size() +
                        headers.NamesSize() + kSignature.size() + 2 * sizeof(Digest));
  authorization.append(sigv4::kAlgorithm).append(kCredential).append(credentials.access_key_id).append("/");
  authorization.append(timestamp.Date()).append("/").append(region).append("/").append(service);
  authorization.append(kSignedHeaders);
  const size_t names_start = authorization.size();
  headers.AppendNames(authorization);
  // A view into authorization, so it is valid only until that string changes; its last use comes
  // before the signature is appended. Reusing it keeps the two lists of names identical.
  const std::string_view names = std::string_view(authorization).substr(names_start);

  // The canonical request, then in the same buffer the string to sign.
  std::string buffer;
  buffer.reserve(CanonicalSizeHint(request));
  AppendCanonicalStart(buffer, request, *url, headers);
  buffer.append(names).append("\n");
  if (!AppendBodyHash(buffer, request)) return CryptoError();
  Digest canonical_hash{};
  if (!Sha256(buffer, canonical_hash)) return CryptoError();
  // The canonical request is no longer needed once it is hashed; clearing keeps the allocated
  // memory for the shorter string to sign.
  buffer.clear();
  AppendStringToSign(buffer, timestamp.DateTime(), timestamp.Date(), region, service, canonical_hash);

  sigv4::SigningKey key{};
  Digest signature{};
  const bool signed_ok =
      CachedSigningKey(credentials.secret_access_key, timestamp.Date(), region, service, key) &&
      HmacSha256(key, buffer, signature);
  // Wipes this copy of the key before either return; the thread's cache keeps its own.
  OPENSSL_cleanse(key.data(), key.size());
  if (!signed_ok) return CryptoError();

  authorization.append(kSignature);
  AppendHex(authorization, signature);
  request.header.Set("Authorization", authorization);
  return Error();
}

}  // namespace platform::aws
