#pragma once

#include <string_view>

#include "platform/base/error.h"

namespace platform::scaleway {

// Checks text as Go's url.Parse does, which accepts nearly anything: a host
// name without a scheme ("api.scaleway.com") passes. Refused: control
// characters, a colon first ("missing protocol scheme"), a colon in the first
// segment of a URL without a scheme, a bad escape ("%zz"), a port that is
// not a number, a bracketed IPv6 host without its ']', a character that no
// host name or user name may hold. The error says why, without the text.
Error CheckURLSyntax(std::string_view text);

}  // namespace platform::scaleway
