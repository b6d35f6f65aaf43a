#pragma once

// Functions as the engine sees them: the caller's and Go's built-in ones
// (funcs.go), with the parameters that the executor checks arguments against.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/template/template.h"
#include "platform/template/value.h"

namespace platform::text_template::internal {

// What an identifier names, resolved at parse time.
enum class Builtin : uint8_t {
  kNone,  // a caller's function
  kAnd,
  kCall,
  kHtml,
  kIndex,
  kSlice,
  kJs,
  kLen,
  kNot,
  kOr,
  kPrint,
  kPrintf,
  kPrintln,
  kUrlquery,
  kEq,
  kGe,
  kGt,
  kLe,
  kLt,
  kNe,
};

// A parameter as the executor checks it: Go's interface{}, reflect.Value
// (built-ins: anything, an invalid value included), a basic type or a Type.
struct ParamSpec {
  enum class Kind : uint8_t { kAny, kReflect, kBasic, kType } kind = Kind::kAny;
  Basic basic = Basic::kNone;
  const Type* type = nullptr;
};

struct FuncEntry {
  std::string name;
  Builtin builtin = Builtin::kNone;
  std::vector<ParamSpec> params;
  bool variadic = false;
  Function fn;  // caller's functions only
};

ParamSpec SpecOf(const Param& p);
const FuncEntry* FindBuiltin(std::string_view name);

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
