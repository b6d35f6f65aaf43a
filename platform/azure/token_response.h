#pragma once

#include <string>
#include <string_view>

#include "platform/azure/token_credential.h"
#include "platform/base/error.h"
#include "platform/http/response.h"

namespace platform::azure {

// Reads a successful answer of the token endpoint, received at the given
// time: access_token is required; the expiry is expires_on (seconds since
// the epoch, as a number or a numeric text, or an RFC 3339 time) when
// present, else received + expires_in (a number or a numeric text); one of
// them is required. refresh_in, when present, gives refresh_on. Errors name
// what is wrong, never a value of the document.
Result<AccessToken> ParseTokenResponse(std::string_view body, Clock::time_point received);

// What an answer other than 200 says, for messages: the status, then the
// error code and the first line of error_description when the body is the
// endpoint's JSON error ("401 Unauthorized: invalid_client: AADSTS7000215:
// Invalid client secret is provided.").
std::string DescribeTokenError(const http::Response& response);

}  // namespace platform::azure
