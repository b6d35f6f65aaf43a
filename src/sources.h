#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "src/common/conf.h"

namespace tarnwatch {

// A node source as the command line names it.
struct Source {
  std::string_view word;
  std::unique_ptr<common::Resolver> (*make)();
};

// Every source, in the order of the usage line.
std::span<const Source> Sources();

// A new, empty source for word, or null when no source has that word.
std::unique_ptr<common::Resolver> MakeSource(std::string_view word);

// "tarnwatch (aws|azure|dns|k8s|scaleway|-h|--help|-v|--version) [OPTIONS]\n"
std::string UsageLine();

}  // namespace tarnwatch
