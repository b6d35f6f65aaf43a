#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"

namespace platform::azure {

// Builds a request path from a template whose {name} placeholders are
// replaced by the escaped values given for them. A value that is empty fails
// as the generated Azure clients fail before sending:
//   parameter resourceGroupName cannot be empty
Result<std::string> ExpandPath(std::string_view path_template,
                               std::initializer_list<std::pair<std::string_view, std::string_view>> values);

}  // namespace platform::azure
