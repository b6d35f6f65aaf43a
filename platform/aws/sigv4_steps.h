#pragma once

// The steps of a Signature Version 4 signature, one by one, for tests and
// for looking into a signature that a service refuses. Sign does all of them
// at once; nothing else needs this header.

#include <array>
#include <string>
#include <string_view>

#include "platform/aws/credentials.h"
#include "platform/base/error.h"
#include "platform/http/request.h"

namespace platform::aws::sigv4 {

inline constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

// The time of a signature in its two forms.
struct Timestamp {
  char text[17] = {};  // "20150830T123600Z"

  std::string_view DateTime() const { return {text, 16}; }  // "20150830T123600Z", the X-Amz-Date
  std::string_view Date() const { return {text, 8}; }       // "20150830", in the scope
};
Timestamp MakeTimestamp(Clock::time_point time);

// "20150830/us-east-1/service/aws4_request"
std::string CredentialScope(std::string_view date, std::string_view region, std::string_view service);

// The value of host that libcurl sends for url when the request has no Host
// header: the URL's host, IPv6 literals in brackets, with ":port" when the
// port is not the scheme's default. Fails for a URL that does not parse.
Result<std::string> UrlHost(std::string_view url);

// The canonical request of request as it is (Sign adds X-Amz-Date and
// X-Amz-Security-Token before it computes it): method, canonical URI,
// canonical query, canonical headers, signed headers and the hex SHA-256 of
// the body, one per line.
Result<std::string> CanonicalRequest(const http::Request& request);
// The signed headers of request: "host;x-amz-date".
std::string SignedHeaders(const http::Request& request);

// "AWS4-HMAC-SHA256\n" + datetime + "\n" + scope + "\n" + hex(SHA-256(canonical request)).
Result<std::string> StringToSign(std::string_view datetime, std::string_view scope,
                                 std::string_view canonical_request);

using SigningKey = std::array<unsigned char, 32>;
// HMAC(HMAC(HMAC(HMAC("AWS4" + secret, date), region), service), "aws4_request").
Result<SigningKey> DeriveSigningKey(std::string_view secret, std::string_view date, std::string_view region,
                                    std::string_view service);
// The lower-case hex HMAC-SHA256 of string_to_sign under key.
Result<std::string> Signature(const SigningKey& key, std::string_view string_to_sign);

// Lower-case hex of SHA-256(data).
Result<std::string> HexSha256(std::string_view data);

}  // namespace platform::aws::sigv4
