#pragma once

// The executor (Go's text/template exec.go): renders a parsed template.

#include <string>

#include "platform/base/error.h"
#include "platform/template/program.h"
#include "platform/template/template.h"
#include "platform/template/value.h"

namespace platform::text_template::internal {

// The limits keep the deepest parse and rendering within about 3 MiB of
// stack in a -O0 AddressSanitizer build (a tenth of that optimized), well
// inside the 8 MiB of a default thread.
// Nested {{template}} calls (Go's maxExecDepth is 100000).
inline constexpr int kMaxTemplateDepth = 500;
// Every nested list walk, pipeline and template call counts towards this,
// bounding the stack whatever the mix of nesting and recursion.
inline constexpr int kMaxExecNesting = 1500;

// Renders tree of prog with dot as its data, appending to out; on an error
// out is left as it was.
Error ExecuteProgram(const Program& prog, const Tree* tree, std::string& out, const Value& dot,
                     const ExecOptions& options);

}  // namespace platform::text_template::internal
