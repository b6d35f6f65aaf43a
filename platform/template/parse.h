#pragma once

// The parser (Go's text/template/parse): a template's text into trees.

#include "platform/base/error.h"
#include "platform/template/program.h"

namespace platform::text_template::internal {

// The limits keep the deepest parse and rendering within about 3 MiB of
// stack in a -O0 AddressSanitizer build (a tenth of that optimized), well
// inside the 8 MiB of a default thread.
// Nesting of parentheses and control structures that the parser accepts
// (Go 1.19 has no limit; later Go refuses past 10000 parentheses).
inline constexpr int kMaxParseDepth = 500;

// Parses prog.text as prog.name with prog.funcs into prog: its trees, one for
// the top-level template and one for each it defines. Errors read as Go's.
Error ParseProgram(Program& prog);

}  // namespace platform::text_template::internal
