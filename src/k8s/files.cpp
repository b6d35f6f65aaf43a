/*
 * Wraps platform::ReadFile for byte and text destinations, replacing its error with one that names
 * just the path.
 */
#include "src/k8s/files.h"

#include "platform/base/file.h"

namespace tarnwatch::k8s {

platform::Error loadFile(const std::string& path, std::vector<char>& destination) {
  const platform::Result<std::string> content = platform::ReadFile(path);
  if (!content.has_value()) return platform::Error("Failed to read file: " + path);
  destination.assign(content->begin(), content->end());
  return {};
}

platform::Error loadFileAsString(const std::string& path, std::string& destination) {
  // Not const, unlike in loadFile: a const result would turn the move below into a copy.
  platform::Result<std::string> content = platform::ReadFile(path);
  if (!content.has_value()) return platform::Error("Failed to read file: " + path);
  destination = std::move(*content);
  return {};
}

}  // namespace tarnwatch::k8s
