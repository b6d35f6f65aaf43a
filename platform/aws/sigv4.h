#pragma once

#include <string_view>

#include "platform/aws/credentials.h"
#include "platform/base/error.h"
#include "platform/http/request.h"

namespace platform::aws {

// Signs request with AWS Signature Version 4 (the Authorization header form)
// for region and service at time: sets X-Amz-Date, X-Amz-Security-Token when
// the credentials carry a session token, and Authorization
// ("AWS4-HMAC-SHA256 Credential=AKID/DATE/REGION/SERVICE/aws4_request,
// SignedHeaders=a;b;c, Signature=HEX").
//
// Every header of the request is signed except Authorization, User-Agent,
// X-Amzn-Trace-Id and Expect, and so is host: the request's Host header when
// it has one, else the URL's host as libcurl sends it (":port" only when the
// port is not the scheme's default). Nothing that the HTTP client may add or
// change later must be in the request's headers when it is signed. Signing
// again (a retry) replaces X-Amz-Date, Authorization and, with a session
// token, X-Amz-Security-Token; a token header that the request carries while
// the credentials have none is signed as it is.
//
// The URL's path is taken as it is written, already percent-encoded: libcurl
// encodes raw non-ASCII bytes of a path itself, and the signature would not
// match what it sends. Host names must be ASCII (no IDN).
//
// Fails only for a URL it cannot parse, for credentials without an access key
// id or secret, or when OpenSSL cannot compute SHA-256. The secret never
// appears in a message.
[[nodiscard]] Error Sign(http::Request& request, const Credentials& credentials, std::string_view region,
                         std::string_view service, Clock::time_point time);

}  // namespace platform::aws
