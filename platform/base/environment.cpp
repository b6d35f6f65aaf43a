/*
 * Copies the process's environ array into a map, splitting each entry once, so later changes to
 * the process environment are not seen by lookups.
 */
#include "platform/base/environment.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace platform {

Environment Environment::FromProcess() {
  Variables variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    // Only the first '=' splits, so "A=b=c" gives "b=c". emplace keeps the earlier of two entries
    // with the same name.
    variables.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return Environment(std::move(variables));
}

std::optional<std::string_view> Environment::Lookup(std::string_view name) const {
  const auto it = variables_.find(name);
  if (it == variables_.end()) return std::nullopt;
  return std::string_view(it->second);
}

void Environment::Unset(std::string_view name) {
  const auto it = variables_.find(name);
  if (it != variables_.end()) variables_.erase(it);
}

}  // namespace platform
