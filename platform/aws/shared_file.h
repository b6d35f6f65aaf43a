#pragma once

// The text format of the shared config and credentials files (an INI
// dialect), read as the AWS SDK for Go reads it: leniently, so that no text
// fails to load. ParseSharedFile, declared in config.h, is defined with these.

#include <string>
#include <string_view>

#include "platform/aws/config.h"

namespace platform::aws {

// The sub-properties held in the raw value of a property that has them
// ("\nendpoint_url = http://a\nregion = x"): keys in lower case, values
// trimmed and without one pair of surrounding quotes; a key given twice keeps
// its last value. Lines without '=' (or ':') are skipped.
Properties ParseSubProperties(std::string_view value);

// s with ASCII letters in lower case: property keys are stored so.
std::string LowerAscii(std::string_view s);

// Whether a and b are equal but for the case of ASCII letters, as the SDKs
// compare words such as true, false and IPv6.
bool EqualFoldAscii(std::string_view a, std::string_view b);

// Whether name may name a profile, an sso-session or a services section:
// letters, digits and - / . % @ _ : +, at least one of them.
bool ValidSectionName(std::string_view name);

}  // namespace platform::aws
