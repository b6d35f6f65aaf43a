#pragma once

// The executor's state and steps, shared by exec.cpp (walking the tree:
// text, actions, control structures, template calls, variables, pipelines
// and commands, and printing what actions give) and exec_call.cpp (fields,
// methods and function calls, with Go's checks and conversions of their
// arguments). Go's text/template exec.go rules over engine Values, with its
// error messages and the node each message points at.
//
// Steps that one file calls alone are defined `inline` in that file, so that
// the compiler inlines them as freely as it would in a class body; the
// rendering's hot path depends on it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/template/addressable.h"
#include "platform/template/arena.h"
#include "platform/template/exec.h"
#include "platform/template/funcs.h"
#include "platform/template/message.h"
#include "platform/template/node.h"
#include "platform/template/program.h"
#include "platform/template/value.h"

namespace platform::text_template::internal {

struct ExecError {
  std::string message;
};

struct SpecText {
  const ParamSpec* spec;
};
void AppendPart(std::string& m, const SpecText& s);

enum class Flow : uint8_t { kNormal, kBreak, kContinue };

// What a field name resolved to on one Type (cached per position).
struct Lookup {
  const Type* type = nullptr;
  enum class What : uint8_t { kNone, kMethod, kField, kMapKey } what = What::kNone;
  bool exported = false;  // for kField
  int index = -1;
  const Method* method = nullptr;
};

// A callable as evalCall sees it: a function or a method.
struct Callee {
  std::string_view name;
  const FuncEntry* func = nullptr;  // a function, built-in or not
  const Method* method = nullptr;   // or a method of receiver
  Value receiver;

  size_t NumIn() const { return func != nullptr ? func->params.size() : method->sig.params.size(); }
  bool Variadic() const { return func != nullptr ? func->variadic : method->sig.variadic; }
  ParamSpec In(size_t i) const { return func != nullptr ? func->params[i] : SpecOf(method->sig.params[i]); }
};

// A vector whose first N elements live inline, so that small renderings
// allocate nothing. T must be trivially copyable.
template <typename T, size_t N>
class InlineVec {
 public:
  explicit InlineVec(size_t n = 0) { resize(n); }
  InlineVec(const InlineVec&) = delete;
  InlineVec& operator=(const InlineVec&) = delete;
  size_t size() const { return size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  void push_back(const T& v) {
    if (size_ == cap_) Grow(cap_ * 2);
    data_[size_++] = v;
  }
  // Shrinks, or grows with value-initialized elements.
  void resize(size_t n) {
    if (n > cap_) Grow(std::max(n, cap_ * 2));
    for (size_t i = size_; i < n; ++i) data_[i] = T();
    size_ = n;
  }

 private:
  void Grow(size_t cap) {
    std::vector<T> bigger(cap);
    std::copy(data_, data_ + size_, bigger.begin());
    heap_ = std::move(bigger);
    data_ = heap_.data();
    cap_ = cap;
  }
  T inline_[N];
  std::vector<T> heap_;
  T* data_ = inline_;
  size_t size_ = 0;
  size_t cap_ = N;
};

class Exec {
 public:
  Exec(const Program& prog, std::string& out, const ExecOptions& options)
      : prog_(prog),
        out_(out),
        start_(out.size()),
        options_(options),
        cache_(static_cast<size_t>(prog.num_slots)) {}
  void Run(const Tree* tree, const Value& dot);

  // The message of an execution error, from pieces (texts, numbers, nodes).
  template <typename... A>
  [[noreturn]] [[gnu::noinline]] [[gnu::cold]] void Raise(const A&... parts) {
    Errorf(MessageOf(parts...));
  }
  [[noreturn]] void Errorf(const std::string& msg);

 private:
  struct Var {
    int id;
    Value value;
  };

  struct Nest {
    explicit Nest(Exec& e) : e_(e) {
      if (++e_.nesting_ > kMaxExecNesting) {
        e_.Raise("exceeded maximum nesting depth (", kMaxExecNesting, ")");
      }
    }
    ~Nest() { --e_.nesting_; }
    Exec& e_;
  };

  void CheckOutput() {
    if (max_output_ != 0) CheckOutputSlow();
  }
  void CheckOutputSlow();

  // ------------------------------------------------------------ walking (exec.cpp)

  void Step(const Node* node);
  // The hot loop: text and actions are handled here, other nodes by Walk.
  Flow WalkList(const Value& dot, const ListNode* list);
  void WalkAction(const Value& dot, const ActionNode* a);
  Flow Walk(const Value& dot, const Node* node);
  Flow WalkIfOrWith(const Value& dot, const BranchNode* b);
  Flow WalkRange(const Value& dot, const BranchNode* r);
  void WalkTemplate(const Value& dot, const TemplateNode* t);

  const Value& VarValue(int id, std::string_view name);
  void SetVar(int id, std::string_view name, const Value& v);

  Value EvalPipeline(const Value& dot, const PipeNode* pipe);
  // A value of type interface{} is dug out of its interface; an untyped
  // nil becomes invalid (Go's reflect.ValueOf(v.Interface())).
  static Value Dig(const Value& value);
  void NotAFunction(std::span<const Node* const> args, const Value* final);
  Value EvalCommand(const Value& dot, const CommandNode* cmd, const Value* final);

  // What an action prints: Go's printValue.
  void PrintValue(const Node* n, Value v);

  // ------------------------------------------------------------ operands and calls (exec_call.cpp)

  Value IdealConstant(const NumberNode* n);
  Value EvalFieldNode(const Value& dot, const FieldNode* field, std::span<const Node* const> args,
                      const Value* final);
  Value EvalChainNode(const Value& dot, const ChainNode* chain, std::span<const Node* const> args,
                      const Value* final);
  Value EvalVariableNode(const Value& dot, const VariableNode* v, std::span<const Node* const> args,
                         const Value* final);
  Value EvalFieldChain(const Value& dot, Value receiver, const Node* node,
                       const std::vector<FieldRef>& fields, std::span<const Node* const> args,
                       const Value* final);
  Value EvalFunction(const Value& dot, const IdentifierNode* id, const Node* cmd,
                     std::span<const Node* const> args, const Value* final);
  // Go's indirect: through interfaces and pointers to the value; is_nil
  // when a nil pointer or interface stops the walk (v is then that nil).
  static Value Indirect(const Value& v, bool& is_nil);

  // The lookup caches answer most field references of a rendering; these
  // three are inlined into their callers in both files.
  //
  // One step of a field chain through the lookup cache only: true with the
  // field when v is a record whose field was already looked up for its type.
  [[gnu::always_inline]] bool CachedField(const Value& v, const FieldRef& f, Value& out) const {
    if (v.kind() != Kind::kObject || v.interface_type() != nullptr) return false;
    const Lookup& hit = cache_[static_cast<size_t>(f.slot)];
    const Type* t = v.type();
    if (hit.type != t || hit.what != Lookup::What::kField || !hit.exported) return false;
    const size_t i = static_cast<size_t>(hit.index);
    if (const Type* p = t->Pointee()) {
      out = p->Field(Value::Object(v.object(), p), i);
      internal_access::SetAddressable(out, true);
    } else {
      bool addr = v.IsAddressable();
      out = t->Field(v, i);
      internal_access::SetAddressable(out, addr);
    }
    return true;
  }

  // A whole chain through the cache; false (and nothing done) when any step
  // needs the general path.
  [[gnu::always_inline]] bool CachedChain(const Value& start, const std::vector<FieldRef>& fields,
                                          Value& out) const {
    const size_t n = fields.size();
    if (n == 0 || !CachedField(start, fields[0], out)) return false;
    for (size_t i = 1; i < n; ++i) {
      Value next;
      if (!CachedField(out, fields[i], next)) return false;
      out = next;
    }
    return true;
  }

  // The value of a lone field or variable operand ($x.A.B, .A.B) when the
  // caches answer for every step.
  [[gnu::always_inline]] bool FastOperand(const Value& dot, const Node* n, Value& out) const {
    if (n->type == NodeType::kField) return CachedChain(dot, static_cast<const FieldNode*>(n)->fields, out);
    if (n->type == NodeType::kVariable) {
      auto* v = static_cast<const VariableNode*>(n);
      for (size_t i = vars_.size(); i > var_base_; --i) {
        if (vars_[i - 1].id == v->var_id) return CachedChain(vars_[i - 1].value, v->fields, out);
      }
    }
    return false;
  }
  Lookup Resolve(const Type* t, std::string_view name);
  Value EvalField(const Value& dot, const FieldRef& field, const Node* node,
                  std::span<const Node* const> args, const Value* final, const Value& receiver);
  Value EvalCall(const Value& dot, const Callee& fn, const Node* node, std::span<const Node* const> args,
                 const Value* final);

  static constexpr size_t kDirectArgs = 4;
  // A caller's function whose arguments come straight from the lookup caches
  // with the parameters' exact types: no conversion to do. False when the
  // general path is needed (nothing has been evaluated then).
  [[gnu::noinline]] bool TryDirectCall(const Value& dot, const Callee& fn, const Node* node,
                                       std::span<const Node* const> args, Value& result);
  CallResult Call(const Callee& fn, std::span<const Value> in);

  // ------------------------------------------------------------ arguments (exec_call.cpp)

  // A value that ValidateType would pass through unchanged.
  static bool ExactlyOf(const Value& v, const ParamSpec& spec);
  static bool CanBeNil(const ParamSpec* spec);
  friend void AppendPart(std::string& m, const SpecText& s) { m += SpecName(s.spec); }
  static std::string SpecName(const ParamSpec* spec);
  static Value ZeroOf(const ParamSpec* spec);
  // Whether a value of v's static type is assignable to the parameter.
  static bool Assignable(const Value& v, const ParamSpec* spec);
  Value ValidateType(const Value& value_in, const ParamSpec* spec);
  Value EvalArg(const Value& dot, const ParamSpec* spec, const Node* n);
  Value EvalBool(const Node* n, const Type* named);
  Value EvalString(const Node* n, const Type* named);
  // The low bits of i as a signed integer of that many bits (Go's int8(i)).
  static int64_t SignExtend(int64_t i, int bits);
  Value EvalInteger(const Node* n, Basic b, const Type* named);
  Value EvalUnsigned(const Node* n, Basic b, const Type* named);
  Value EvalFloat(const Node* n, Basic b, const Type* named);
  Value EvalComplex(const Node* n, Basic b);
  Value EvalEmptyInterface(const Value& dot, const Node* n);

  const Program& prog_;
  std::string& out_;
  const size_t start_;
  const ExecOptions& options_;
  const size_t max_output_ = options_.max_output;
  const uint64_t max_steps_ = options_.max_steps;
  const Tree* tmpl_ = nullptr;
  const Node* node_ = nullptr;
  InlineVec<Var, 32> vars_;
  size_t var_base_ = 0;
  int depth_ = 0;
  int nesting_ = 0;
  uint64_t steps_ = 0;
  CallContext::Arena arena_;
  CallContext cx_{&arena_};
  BuiltinState builtins_{cx_};
  InlineVec<Lookup, 64> cache_;
};

}  // namespace platform::text_template::internal
