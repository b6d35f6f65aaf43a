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
  // Makes a new, empty source in this program. Null in the daemon for the
  // sources that speak HTTP: those run in the HTTP program (http_program.h).
  std::unique_ptr<common::Resolver> (*make)();
};

// The make of a source whose class is T.
template <typename T>
std::unique_ptr<common::Resolver> MakeResolver() {
  return std::make_unique<T>();
}

// Every source, in the order of the usage line. Each program has its own
// table, with the same words in the same order: daemon_sources.cpp and
// http_sources.cpp.
std::span<const Source> Sources();

// The source named word, matched whole and byte for byte, or null.
const Source* FindSource(std::string_view word);

// "tarnwatch (aws|azure|dns|k8s|scaleway|-h|--help|-v|--version) [OPTIONS]\n"
std::string UsageLine();

}  // namespace tarnwatch
