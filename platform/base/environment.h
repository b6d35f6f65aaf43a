#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The environment variables that a client's settings are read from. A
// snapshot is taken once, so that every later step sees the same values,
// and tests give their own.
class Environment {
 public:
  using Variables = std::map<std::string, std::string, std::less<>>;

  Environment() = default;
  explicit Environment(Variables variables) : variables_(std::move(variables)) {}

  // The variables of this process.
  static Environment FromProcess();

  // The value of name, or nothing when it is not set (an empty value is set).
  std::optional<std::string_view> Lookup(std::string_view name) const;
  // The value of name, or "" when it is not set.
  std::string_view Get(std::string_view name) const { return Lookup(name).value_or(std::string_view()); }

  void Set(std::string name, std::string value) { variables_[std::move(name)] = std::move(value); }
  void Unset(std::string_view name);

  const Variables& variables() const { return variables_; }

 private:
  Variables variables_;
};

}  // namespace platform
