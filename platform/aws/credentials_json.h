#pragma once

#include <optional>
#include <string_view>

#include "platform/aws/api_error.h"
#include "platform/aws/credentials.h"
#include "platform/base/error.h"

namespace platform::aws {

// The JSON documents that credential sources answer with. Errors say what is
// wrong with the document, never what it holds.

// The instance metadata service's: Code must be "Success" (in any case).
Result<Credentials> ParseImdsCredentials(std::string_view body);

// The container credentials endpoint's (ECS, EKS Pod Identity): AccessKeyId,
// SecretAccessKey, Token, Expiration, AccountId.
Result<Credentials> ParseContainerCredentials(std::string_view body);

// The error a container credentials endpoint gives with a failed status:
// {"code": "...", "message": "..."}; nothing when the body is not such a
// document.
std::optional<ApiError> ParseContainerError(std::string_view body);

// A credential_process program's output: Version 1, AccessKeyId and
// SecretAccessKey required, SessionToken, Expiration (none: they never
// expire), AccountId.
Result<Credentials> ParseProcessCredentials(std::string_view body);

}  // namespace platform::aws
