#pragma once

// A parsed template: the trees of the top-level template and of those it
// defines, their nodes, and the caller's functions.

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/template/node.h"
#include "platform/template/template.h"

namespace platform::text_template::internal {

struct Program {
  std::string name;  // the top-level template
  std::string text;  // owned copy; every string_view of the trees points into it
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<std::unique_ptr<Tree>> trees;
  std::map<std::string, const Tree*, std::less<>> templates;
  FuncMap funcs;                       // the caller's, copied
  std::vector<std::string> var_names;  // interned variable names; 0 is "$"
  int num_slots = 0;                   // field lookup caches
  // The size of the latest successful rendering of the top-level template:
  // Execute reserves that much in a fresh output.
  mutable std::atomic<size_t> size_hint{0};
};

}  // namespace platform::text_template::internal
