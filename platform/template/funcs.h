#pragma once

// Go's built-in template functions (funcs.go) over engine Values.

#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "platform/template/internal.h"
#include "platform/template/value.h"

namespace platform::text_template::internal {

// Per-rendering state of the built-ins: scratch text and the list views
// that `slice` makes.
struct BuiltinState {
  explicit BuiltinState(CallContext& c) : cx(c) {}
  CallContext& cx;
  std::string scratch, scratch2;
  std::unordered_map<const Type*, std::unique_ptr<Type>> slice_types;
};

CallResult CallBuiltin(Builtin b, std::span<const Value> args, BuiltinState& st);

// Go's truth: false, 0, nil, empty text, list or map are false.
bool IsTrue(const Value& v);

}  // namespace platform::text_template::internal
