/*
 * Both functions walk the table from Sources(): one returns a pointer into it, the other joins its
 * words in table order.
 */
#include "src/sources.h"

namespace tarnwatch {

const Source* FindSource(std::string_view word) {
  for (const Source& source : Sources()) {
    if (source.word == word) return &source;
  }
  return nullptr;
}

std::string UsageLine() {
  std::string line = "tarnwatch (";
  for (const Source& source : Sources()) line.append(source.word).push_back('|');
  line += "-h|--help|-v|--version) [OPTIONS]\n";
  return line;
}

}  // namespace tarnwatch
