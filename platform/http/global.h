#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform::http {

// Initializes libcurl once for the whole process, from whichever thread asks
// first; later calls return the first call's outcome.
Error InitCurl();

// text with the first letter of its first word in lower case, unless the word
// is an acronym: libcurl's messages read "Could not resolve host", Go's read
// "could not resolve host".
std::string LowerFirst(std::string_view text);

}  // namespace platform::http
