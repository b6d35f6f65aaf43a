#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace tarnwatch::k8s {

// Reads the whole file into destination. On any failure the error is
// "Failed to read file: PATH" and destination is left as it was.
platform::Error loadFile(const std::string& path, std::vector<char>& destination);

// The same, as text, unchanged (a final line feed stays).
platform::Error loadFileAsString(const std::string& path, std::string& destination);

}  // namespace tarnwatch::k8s
