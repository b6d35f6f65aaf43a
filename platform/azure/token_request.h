#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/azure/token_credential.h"
#include "platform/azure/transport.h"
#include "platform/base/error.h"

namespace platform::azure {

// Fails unless tenant holds only ASCII letters, digits, "." and "-", with
// the message users of the Azure SDKs know.
Error CheckTenantId(std::string_view tenant);

// The token endpoint of a tenant at an Entra ID authority host
// ("https://login.microsoftonline.com/" and "t" give
// "https://login.microsoftonline.com/t/oauth2/v2.0/token"). The host must be
// an https URL: "cannot use an authority host without https".
Result<std::string> TokenEndpoint(std::string_view authority_host, std::string_view tenant);

// application/x-www-form-urlencoded: every byte but letters, digits and
// "-._~" percent-encoded (a space as "%20").
std::string EncodeForm(std::span<const std::pair<std::string, std::string>> fields);

// POSTs the form to the token endpoint, with the retries of SendWithRetries,
// and reads the token. Errors begin with "<credential>: authentication
// failed: " and carry the transport's failure, or the method, the endpoint
// and what DescribeTokenError makes of the answer; the form, which holds the
// secrets, never appears in them.
Result<AccessToken> RequestToken(const Runtime& runtime, std::string_view credential,
                                 const std::string& endpoint,
                                 std::span<const std::pair<std::string, std::string>> form);

}  // namespace platform::azure
