// The executor: Go 1.19's text/template exec.go rules over engine Values,
// with its error messages and the node each message points at.

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/base/quote.h"
#include "platform/template/arena.h"
#include "platform/template/fmt.h"
#include "platform/template/funcs.h"
#include "platform/template/internal.h"

namespace platform::text_template::internal {
namespace {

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

void AppendUint(std::string& out, uint64_t u) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char buf[24];
  char* p = buf + sizeof buf;
  while (u >= 100) {
    const size_t k = static_cast<size_t>(u % 100) * 2;
    u /= 100;
    *--p = kPairs[k + 1];
    *--p = kPairs[k];
  }
  if (u >= 10) {
    const size_t k = static_cast<size_t>(u) * 2;
    *--p = kPairs[k + 1];
    *--p = kPairs[k];
  } else {
    *--p = static_cast<char>('0' + u);
  }
  out.append(p, static_cast<size_t>(buf + sizeof buf - p));
}

class Exec {
 public:
  Exec(const Program& prog, std::string& out, const ExecOptions& options)
      : prog_(prog),
        out_(out),
        start_(out.size()),
        options_(options),
        cache_(static_cast<size_t>(prog.num_slots)) {}

  void Run(const Tree* tree, const Value& dot) {
    tmpl_ = tree;
    vars_.push_back(Var{0, dot});
    if (tree->root == nullptr) Raise(Quoted{tree->name}, " is an incomplete or empty template");
    Walk(dot, tree->root);
  }

  // The message of an execution error, from pieces (texts, numbers, nodes).
  template <typename... A>
  [[noreturn]] [[gnu::noinline]] [[gnu::cold]] void Raise(const A&... parts) {
    Errorf(MessageOf(parts...));
  }

  [[noreturn]] void Errorf(const std::string& msg) {
    std::string m = "template: ";
    if (node_ == nullptr) {
      m += tmpl_->name;
    } else {
      m += NodeLocation(node_);
      m += ": executing ";
      AppendQuote(m, tmpl_->name);
      m += " at <";
      m += NodeString(node_);
      m += ">";
    }
    m += ": ";
    m += msg;
    throw ExecError{std::move(m)};
  }

 private:
  struct Var {
    int id;
    Value value;
  };

  // ------------------------------------------------------------ bounds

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
  void CheckOutputSlow() {
    if (out_.size() - start_ > options_.max_output) {
      throw ExecError{"template: " + tmpl_->name + ": output exceeds " + std::to_string(options_.max_output) +
                      " bytes"};
    }
  }

  // ------------------------------------------------------------ walk

  void Step(const Node* node) {
    node_ = node;
    if (max_steps_ != 0 && ++steps_ > max_steps_) {
      throw ExecError{"template: " + tmpl_->name + ": rendering exceeds " + std::to_string(max_steps_) +
                      " steps"};
    }
  }

  // The hot loop: text and actions are handled here, other nodes by Walk.
  Flow WalkList(const Value& dot, const ListNode* list) {
    Nest nest(*this);
    for (const Node* n : list->nodes) {
      if (n->type == NodeType::kText) {
        Step(n);
        out_ += static_cast<const TextNode*>(n)->text;
        CheckOutput();
        continue;
      }
      if (n->type == NodeType::kAction) {
        Step(n);
        WalkAction(dot, static_cast<const ActionNode*>(n));
        continue;
      }
      Flow f = Walk(dot, n);
      if (f != Flow::kNormal) return f;
    }
    return Flow::kNormal;
  }

  void WalkAction(const Value& dot, const ActionNode* a) {
    CallContext::Arena::Mark mark = arena_.Top();
    const PipeNode* pipe = a->pipe;
    if (const CommandNode* cmd = a->single) {
      // One command: what EvalPipeline would do, without its frame.
      Value v;
      if (a->operand == nullptr || !FastOperand(dot, a->operand, v)) v = EvalCommand(dot, cmd, nullptr);
      if (v.type() == nullptr && v.interface_type() == nullptr && v.kind() == Kind::kString) {
        node_ = a;
        out_ += v.AsString();
        CheckOutput();
      } else if (v.type() == nullptr && v.interface_type() == nullptr && v.kind() == Kind::kUint) {
        node_ = a;
        AppendUint(out_, v.AsUint());
        CheckOutput();
      } else {
        if (v.interface_type() != nullptr || (v.kind() == Kind::kNil && v.type() == nullptr)) v = Dig(v);
        PrintValue(a, v);
      }
      arena_.Release(mark);
      return;
    }
    Value v = EvalPipeline(dot, pipe);
    if (pipe->decl.empty()) {
      PrintValue(a, v);
      arena_.Release(mark);
    }
  }

  Flow Walk(const Value& dot, const Node* node) {
    Step(node);
    switch (node->type) {
      case NodeType::kText:
        out_ += static_cast<const TextNode*>(node)->text;
        CheckOutput();
        return Flow::kNormal;
      case NodeType::kAction: WalkAction(dot, static_cast<const ActionNode*>(node)); return Flow::kNormal;
      case NodeType::kBreak: return Flow::kBreak;
      case NodeType::kContinue: return Flow::kContinue;
      case NodeType::kIf:
      case NodeType::kWith: return WalkIfOrWith(dot, static_cast<const BranchNode*>(node));
      case NodeType::kList: return WalkList(dot, static_cast<const ListNode*>(node));
      case NodeType::kRange: return WalkRange(dot, static_cast<const BranchNode*>(node));
      case NodeType::kTemplate:
        WalkTemplate(dot, static_cast<const TemplateNode*>(node));
        return Flow::kNormal;
      default: Raise("unknown node: ", NodeText{node});
    }
  }

  Flow WalkIfOrWith(const Value& dot, const BranchNode* b) {
    size_t vmark = vars_.size();
    CallContext::Arena::Mark amark = arena_.Top();
    Value val = EvalPipeline(dot, b->pipe);
    Flow f = Flow::kNormal;
    if (IsTrue(val)) {
      f = WalkList(b->type == NodeType::kWith ? val : dot, b->list);
    } else if (b->else_list != nullptr) {
      f = WalkList(dot, b->else_list);
    }
    vars_.resize(vmark);
    arena_.Release(amark);
    return f;
  }

  Flow WalkRange(const Value& dot, const BranchNode* r) {
    node_ = r;
    size_t vmark = vars_.size();
    CallContext::Arena::Mark amark = arena_.Top();
    bool is_nil = false;
    Value val = Indirect(EvalPipeline(dot, r->pipe), is_nil);
    const size_t mark = vars_.size();
    const size_t ndecl = r->pipe->decl.size();
    bool stopped = false;
    auto one = [&](const Value& index, const Value& elem) {
      if (ndecl > 0) vars_[vars_.size() - 1].value = elem;
      if (ndecl > 1) vars_[vars_.size() - 2].value = index;
      CallContext::Arena::Mark imark = arena_.Top();
      Flow f = WalkList(elem, r->list);
      vars_.resize(mark);
      arena_.Release(imark);
      if (f == Flow::kBreak) stopped = true;
    };
    bool iterated = false;
    if (!val.IsValid()) {
      // An invalid value acts as an empty map.
    } else if (val.kind() == Kind::kObject && val.type()->shape() == Type::Shape::kList) {
      const Type* t = val.type();
      size_t n = t->Len(val);
      for (size_t i = 0; i < n && !stopped; ++i) {
        CallContext::Arena::Mark emark = arena_.Top();
        one(Value::Int(static_cast<int64_t>(i)), Addressable(t->Index(val, i)));
        arena_.Release(emark);
        iterated = true;
      }
    } else if (val.kind() == Kind::kObject && val.type()->shape() == Type::Shape::kMap) {
      const Type* t = val.type();
      size_t n = t->Len(val);
      if (n > 0) {
        // The entries first: the body may fail, and failures must not unwind
        // through the caller's Range.
        auto* entries = static_cast<Value*>(arena_.Allocate(2 * n * sizeof(Value), alignof(Value)));
        size_t got = 0;
        t->Range(val, [&](const Value& k, const Value& e) {
          if (got == n) return false;
          new (&entries[2 * got]) Value(k);
          new (&entries[2 * got + 1]) Value(e);
          ++got;
          return true;
        });
        for (size_t i = 0; i < got && !stopped; ++i) one(entries[2 * i], entries[2 * i + 1]);
        iterated = true;
      }
    } else if (val.kind() == Kind::kNil && !is_nil && val.type() != nullptr &&
               (val.type()->shape() == Type::Shape::kList || val.type()->shape() == Type::Shape::kMap)) {
      // A nil slice or map is empty.
    } else {
      std::string s;
      PrintReflect(s, val, 'v');
      Raise("range can't iterate over ", s);
    }
    Flow result = Flow::kNormal;
    if (!iterated && r->else_list != nullptr) {
      // Go recovers a break from the else part at this range (it stops
      // nothing more), while a continue reaches the enclosing range.
      if (Walk(dot, r->else_list) == Flow::kContinue) result = Flow::kContinue;
    }
    vars_.resize(vmark);
    arena_.Release(amark);
    return result;
  }

  void WalkTemplate(const Value& dot, const TemplateNode* t) {
    node_ = t;
    auto it = prog_.templates.find(t->name);
    if (it == prog_.templates.end()) Raise("template ", Quoted{t->name}, " not defined");
    if (depth_ == kMaxTemplateDepth) {
      Raise("exceeded maximum template depth (", kMaxTemplateDepth, ")");
    }
    CallContext::Arena::Mark amark = arena_.Top();
    Value newdot = EvalPipeline(dot, t->pipe);
    const Tree* saved_tmpl = tmpl_;
    size_t saved_base = var_base_;
    var_base_ = vars_.size();
    vars_.push_back(Var{0, newdot});
    tmpl_ = it->second;
    ++depth_;
    Nest nest(*this);
    Walk(newdot, it->second->root);
    --depth_;
    tmpl_ = saved_tmpl;
    vars_.resize(var_base_);
    var_base_ = saved_base;
    node_ = t;
    if (t->pipe == nullptr || t->pipe->decl.empty()) arena_.Release(amark);
  }

  // ------------------------------------------------------------ variables

  const Value& VarValue(int id, std::string_view name) {
    for (size_t i = vars_.size(); i > var_base_; --i) {
      if (vars_[i - 1].id == id) return vars_[i - 1].value;
    }
    Raise("undefined variable: ", name);
  }

  void SetVar(int id, std::string_view name, const Value& v) {
    for (size_t i = vars_.size(); i > var_base_; --i) {
      if (vars_[i - 1].id == id) {
        vars_[i - 1].value = v;
        arena_.Pin();  // the value may outlive the action that made it
        return;
      }
    }
    Raise("undefined variable: ", name);
  }

  // ------------------------------------------------------------ eval

  Value EvalPipeline(const Value& dot, const PipeNode* pipe) {
    if (pipe == nullptr) return Value();
    Nest nest(*this);
    node_ = pipe;
    Value value;
    bool have = false;
    for (const CommandNode* cmd : pipe->cmds) {
      value = EvalCommand(dot, cmd, have ? &value : nullptr);
      have = true;
      if (value.interface_type() != nullptr || (value.kind() == Kind::kNil && value.type() == nullptr)) {
        value = Dig(value);
      }
    }
    for (const VariableNode* v : pipe->decl) {
      if (pipe->is_assign) {
        SetVar(v->var_id, v->name, value);
      } else {
        vars_.push_back(Var{v->var_id, value});
      }
    }
    return value;
  }

  // A value of type interface{} is dug out of its interface; an untyped
  // nil becomes invalid (Go's reflect.ValueOf(v.Interface())).
  static Value Dig(const Value& value) {
    if (value.interface_type() == &AnyInterface() ||
        (value.kind() == Kind::kNil && value.type() == nullptr && value.interface_type() == nullptr)) {
      return StripInterface(value);
    }
    return value;
  }

  void NotAFunction(std::span<const Node* const> args, const Value* final) {
    if (args.size() > 1 || final != nullptr) Raise("can't give argument to non-function ", NodeText{args[0]});
  }

  Value EvalCommand(const Value& dot, const CommandNode* cmd, const Value* final) {
    const Node* first = cmd->args[0];
    std::span<const Node* const> args(cmd->args.data(), cmd->args.size());
    switch (first->type) {
      case NodeType::kField: return EvalFieldNode(dot, static_cast<const FieldNode*>(first), args, final);
      case NodeType::kChain: return EvalChainNode(dot, static_cast<const ChainNode*>(first), args, final);
      case NodeType::kIdentifier:
        return EvalFunction(dot, static_cast<const IdentifierNode*>(first), cmd, args, final);
      case NodeType::kPipe:
        NotAFunction(args, final);
        return EvalPipeline(dot, static_cast<const PipeNode*>(first));
      case NodeType::kVariable:
        return EvalVariableNode(dot, static_cast<const VariableNode*>(first), args, final);
      default: break;
    }
    node_ = first;
    NotAFunction(args, final);
    switch (first->type) {
      case NodeType::kBool: return Value::Bool(static_cast<const BoolNode*>(first)->value);
      case NodeType::kDot: return dot;
      case NodeType::kNil: Raise("nil is not a command");
      case NodeType::kNumber: return IdealConstant(static_cast<const NumberNode*>(first));
      case NodeType::kString: return Value::String(static_cast<const StringNode*>(first)->text);
      default: break;
    }
    Raise("can't evaluate command ", QuotedNode{first});
  }

  Value IdealConstant(const NumberNode* n) {
    node_ = n;
    if (n->is_complex) return Value::Complex(n->re, n->im);
    std::string_view t = n->text;
    bool hex_int =
        t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') && t.find_first_of("pP") == t.npos;
    bool rune_int = !t.empty() && t[0] == '\'';
    if (n->is_float && !hex_int && !rune_int && t.find_first_of(".eEpP") != t.npos)
      return Value::Float(n->f64);
    if (n->is_int) return Value::Int(n->i64);
    if (n->is_uint) Raise(t, " overflows int");
    return Value();
  }

  Value EvalFieldNode(const Value& dot, const FieldNode* field, std::span<const Node* const> args,
                      const Value* final) {
    node_ = field;
    return EvalFieldChain(dot, dot, field, field->fields, args, final);
  }

  Value EvalChainNode(const Value& dot, const ChainNode* chain, std::span<const Node* const> args,
                      const Value* final) {
    node_ = chain;
    if (chain->fields.empty()) Raise("internal error: no fields in evalChainNode");
    if (chain->node->type == NodeType::kNil) Raise("indirection through explicit nil in ", NodeText{chain});
    Value pipe = EvalArg(dot, nullptr, chain->node);
    return EvalFieldChain(dot, pipe, chain, chain->fields, args, final);
  }

  Value EvalVariableNode(const Value& dot, const VariableNode* v, std::span<const Node* const> args,
                         const Value* final) {
    node_ = v;
    Value value = VarValue(v->var_id, v->name);
    if (v->fields.empty()) {
      NotAFunction(args, final);
      return value;
    }
    return EvalFieldChain(dot, value, v, v->fields, args, final);
  }

  Value EvalFieldChain(const Value& dot, Value receiver, const Node* node,
                       const std::vector<FieldRef>& fields, std::span<const Node* const> args,
                       const Value* final) {
    size_t n = fields.size();
    for (size_t i = 0; i + 1 < n; ++i) receiver = EvalField(dot, fields[i], node, {}, nullptr, receiver);
    return EvalField(dot, fields[n - 1], node, args, final, receiver);
  }

  Value EvalFunction(const Value& dot, const IdentifierNode* id, const Node* cmd,
                     std::span<const Node* const> args, const Value* final) {
    node_ = id;
    Callee c;
    c.name = id->name;
    c.func = id->func;
    return EvalCall(dot, c, cmd, args, final);
  }

  // Go's indirect: through interfaces and pointers to the value; is_nil
  // when a nil pointer or interface stops the walk (v is then that nil).
  static Value Indirect(const Value& v, bool& is_nil) {
    is_nil = false;
    Value r = v;
    if (r.kind() == Kind::kNil) {
      // Pointers and interfaces stop the walk; a nil slice or map is a value.
      const Type* t = r.type();
      if (r.interface_type() != nullptr || t == nullptr || t->IsPointer()) is_nil = true;
      return r;
    }
    r = StripInterface(r);
    if (r.kind() == Kind::kObject && r.type()->IsPointer())
      r = Value::Object(r.object(), r.type()->Pointee());
    return r;
  }

  // One step of a field chain through the lookup cache only: true with the
  // field when v is a record whose field was already looked up for its type.
  bool CachedField(const Value& v, const FieldRef& f, Value& out) const {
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
  bool CachedChain(const Value& start, const std::vector<FieldRef>& fields, Value& out) const {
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
  bool FastOperand(const Value& dot, const Node* n, Value& out) const {
    if (n->type == NodeType::kField) return CachedChain(dot, static_cast<const FieldNode*>(n)->fields, out);
    if (n->type == NodeType::kVariable) {
      auto* v = static_cast<const VariableNode*>(n);
      for (size_t i = vars_.size(); i > var_base_; --i) {
        if (vars_[i - 1].id == v->var_id) return CachedChain(vars_[i - 1].value, v->fields, out);
      }
    }
    return false;
  }

  Lookup Resolve(const Type* t, std::string_view name) {
    Lookup l;
    l.type = t;
    if (const Method* m = t->FindMethod(name)) {
      l.what = Lookup::What::kMethod;
      l.method = m;
      return l;
    }
    Type::Shape s = t->shape();
    if (s == Type::Shape::kStruct) {
      int idx = t->FieldIndex(name);
      if (idx >= 0) {
        l.what = Lookup::What::kField;
        l.index = idx;
        l.exported = t->FieldExported(static_cast<size_t>(idx));
      }
      return l;
    }
    if (s == Type::Shape::kMap) {
      Param k = t->KeyParam();
      if (k.type() == nullptr && k.basic() == Basic::kString) l.what = Lookup::What::kMapKey;
    }
    return l;
  }

  Value EvalField(const Value& dot, const FieldRef& field, const Node* node,
                  std::span<const Node* const> args, const Value* final, const Value& receiver) {
    // The common case first: a record field, already looked up for this type.
    if (args.size() <= 1 && final == nullptr) {
      Value v;
      if (CachedField(receiver, field, v)) return v;
    }
    if (!receiver.IsValid()) return Value();
    const std::string_view name = field.name;
    const bool has_args = args.size() > 1 || final != nullptr;
    bool is_nil = false;
    Value r = Indirect(receiver, is_nil);
    if (is_nil) {
      const Type* t = r.type();
      if (r.interface_type() != nullptr || t == nullptr) {
        Raise("nil pointer evaluating ", StaticTypeName(receiver), ".", name);
      }
      // A nil pointer: Go would call a method on it; we refuse as for fields.
      if (t->FindMethod(name) == nullptr && t->shape() == Type::Shape::kStruct && t->FieldIndex(name) < 0) {
        Raise("can't evaluate field ", name, " in type ", StaticTypeName(receiver));
      }
      Raise("nil pointer evaluating ", StaticTypeName(receiver), ".", name);
    }
    // Methods are looked up on the pointer when there is one.
    Value stripped = StripInterface(receiver);
    const Type* t = stripped.type();
    if (t == nullptr) {
      Raise("can't evaluate field ", name, " in type ", StaticTypeName(receiver));
    }
    Lookup& cached = cache_[static_cast<size_t>(field.slot)];
    if (cached.type != t) cached = Resolve(t, name);
    switch (cached.what) {
      case Lookup::What::kMethod: {
        Callee c;
        c.name = name;
        c.method = cached.method;
        c.receiver = r;
        return EvalCall(dot, c, node, args, final);
      }
      case Lookup::What::kField: {
        const Type* rt = r.type();
        size_t i = static_cast<size_t>(cached.index);
        if (!rt->FieldExported(i)) {
          Raise(name, " is an unexported field of struct type ", StaticTypeName(receiver));
        }
        if (has_args) Raise(name, " has arguments but cannot be invoked as function");
        bool addr =
            receiver.IsAddressable() || (stripped.kind() == Kind::kObject && stripped.type()->IsPointer());
        return Addressable(rt->Field(r, i), addr);
      }
      case Lookup::What::kMapKey:
        if (has_args) Raise(name, " is not a method but has arguments");
        if (r.kind() == Kind::kNil) return Value();
        return r.type()->Lookup(r, Value::String(name));
      case Lookup::What::kNone: break;
    }
    Raise("can't evaluate field ", name, " in type ", StaticTypeName(receiver));
  }

  Value EvalCall(const Value& dot, const Callee& fn, const Node* node, std::span<const Node* const> args,
                 const Value* final) {
    if (!args.empty()) args = args.subspan(1);
    const size_t num_params = fn.NumIn();
    const bool variadic = fn.Variadic();
    size_t num_in = args.size() + (final != nullptr ? 1 : 0);
    size_t num_fixed = args.size();
    if (variadic) {
      num_fixed = num_params - 1;
      if (num_in < num_fixed) {
        Raise("wrong number of args for ", fn.name, ": want at least ", num_params - 1, " got ", args.size());
      }
    } else if (num_in != num_params) {
      Raise("wrong number of args for ", fn.name, ": want ", num_params, " got ", num_in);
    }

    if (fn.func != nullptr && (fn.func->builtin == Builtin::kAnd || fn.func->builtin == Builtin::kOr)) {
      const bool is_or = fn.func->builtin == Builtin::kOr;
      const ParamSpec spec = fn.In(0);
      Value v;
      for (const Node* a : args) {
        v = EvalArg(dot, &spec, a);
        if (IsTrue(v) == is_or) return v;
      }
      if (final != nullptr) v = ValidateType(*final, &spec);
      return v;
    }

    if (fn.func != nullptr && fn.func->builtin == Builtin::kNone && final == nullptr && !variadic &&
        args.size() <= kDirectArgs) {
      Value result;
      if (TryDirectCall(dot, fn, node, args, result)) return result;
    }
    // Room for the arguments in rendering memory (released with the action),
    // which keeps this recursive frame small; every slot is written below.
    auto* argv =
        static_cast<Value*>(arena_.Allocate(std::max<size_t>(num_in, 1) * sizeof(Value), alignof(Value)));
    size_t i = 0;
    for (; i < num_fixed && i < args.size(); ++i) {
      ParamSpec spec = fn.In(i);
      new (&argv[i]) Value(EvalArg(dot, &spec, args[i]));
    }
    if (variadic) {
      ParamSpec spec = fn.In(num_params - 1);
      for (; i < args.size(); ++i) new (&argv[i]) Value(EvalArg(dot, &spec, args[i]));
    }
    if (final != nullptr) {
      ParamSpec spec = fn.In(num_params - 1);
      if (variadic && num_in - 1 < num_fixed) spec = fn.In(num_in - 1);
      new (&argv[i]) Value(ValidateType(*final, &spec));
    }
    std::span<const Value> in(argv, num_in);
    CallResult r = Call(fn, in);
    if (!r) {
      node_ = node;
      Raise("error calling ", fn.name, ": ", r.error().Message());
    }
    return *r;
  }

  static constexpr size_t kDirectArgs = 4;

  // A caller's function whose arguments come straight from the lookup caches
  // with the parameters' exact types: no conversion to do. False when the
  // general path is needed (nothing has been evaluated then).
  [[gnu::noinline]] bool TryDirectCall(const Value& dot, const Callee& fn, const Node* node,
                                       std::span<const Node* const> args, Value& result) {
    Value direct[kDirectArgs];
    for (size_t k = 0; k < args.size(); ++k) {
      if (!FastOperand(dot, args[k], direct[k]) || !ExactlyOf(direct[k], fn.func->params[k])) return false;
    }
    CallResult r = fn.func->fn(std::span<const Value>(direct, args.size()), cx_);
    if (!r) {
      node_ = node;
      Raise("error calling ", fn.name, ": ", r.error().Message());
    }
    result = *r;
    return true;
  }

  CallResult Call(const Callee& fn, std::span<const Value> in) {
    if (fn.method != nullptr) return fn.method->fn(fn.receiver, in, cx_);
    if (fn.func->builtin != Builtin::kNone) return CallBuiltin(fn.func->builtin, in, builtins_);
    return fn.func->fn(in, cx_);
  }

  // A value that ValidateType would pass through unchanged.
  static bool ExactlyOf(const Value& v, const ParamSpec& spec) {
    if (v.interface_type() != nullptr) return false;
    switch (spec.kind) {
      case ParamSpec::Kind::kType: return v.kind() == Kind::kObject && v.type() == spec.type;
      case ParamSpec::Kind::kBasic:
        return v.type() == nullptr && v.basic() == spec.basic && v.kind() != Kind::kNil && v.IsValid();
      default: return false;
    }
  }

  static bool CanBeNil(const ParamSpec* spec) {
    if (spec == nullptr) return true;
    switch (spec->kind) {
      case ParamSpec::Kind::kAny:
      case ParamSpec::Kind::kReflect: return true;
      case ParamSpec::Kind::kBasic: return false;
      case ParamSpec::Kind::kType: {
        const Type* t = spec->type;
        Type::Shape s = t->shape();
        return t->IsPointer() || s == Type::Shape::kList || s == Type::Shape::kMap ||
               s == Type::Shape::kFunc || s == Type::Shape::kInterface;
      }
    }
    return false;
  }

  friend void AppendPart(std::string& m, const SpecText& s) { m += SpecName(s.spec); }

  static std::string SpecName(const ParamSpec* spec) {
    switch (spec->kind) {
      case ParamSpec::Kind::kAny: return "interface {}";
      case ParamSpec::Kind::kReflect: return "reflect.Value";
      case ParamSpec::Kind::kBasic: return std::string(BasicName(spec->basic));
      case ParamSpec::Kind::kType: return spec->type->Name();
    }
    return "";
  }

  static Value ZeroOf(const ParamSpec* spec) {
    if (spec == nullptr || spec->kind == ParamSpec::Kind::kReflect) return Value();
    if (spec->kind == ParamSpec::Kind::kAny) return Value::Nil();
    const Type* t = spec->type;
    if (t->shape() == Type::Shape::kInterface) return Value::Nil().Through(t);
    return Value::Nil(t);
  }

  // Whether a value of v's static type is assignable to the parameter.
  static bool Assignable(const Value& v, const ParamSpec* spec) {
    switch (spec->kind) {
      case ParamSpec::Kind::kAny:
      case ParamSpec::Kind::kReflect: return true;
      case ParamSpec::Kind::kBasic:
        return v.interface_type() == nullptr && v.type() == nullptr && v.basic() == spec->basic &&
               v.kind() != Kind::kNil;
      case ParamSpec::Kind::kType: {
        const Type* t = spec->type;
        if (v.interface_type() != nullptr) return v.interface_type() == t || t == &AnyInterface();
        if (t->shape() == Type::Shape::kInterface) {
          if (t == &AnyInterface()) return true;
          if (t == &ErrorInterface()) return v.type() != nullptr && v.type()->text() == Type::Text::kError;
          return v.type() != nullptr;
        }
        return v.type() == t;
      }
    }
    return false;
  }

  Value ValidateType(const Value& value_in, const ParamSpec* spec) {
    Value value = value_in;
    if (!value.IsValid()) {
      if (spec == nullptr) return Value();
      if (CanBeNil(spec)) return ZeroOf(spec);
      Raise("invalid value; expected ", SpecText{spec});
    }
    if (spec == nullptr) return value;
    if (spec->kind == ParamSpec::Kind::kReflect) return value;
    if (spec->kind == ParamSpec::Kind::kAny) {
      Value s = StripInterface(value);
      return s.IsValid() ? s : Value::Nil();
    }
    if (!Assignable(value, spec)) {
      if (value.interface_type() != nullptr && value.kind() != Kind::kNil) {
        value = StripInterface(value);
        if (Assignable(value, spec)) return value;
      }
      const Type* vt = value.type();
      if (spec->kind == ParamSpec::Kind::kType && vt != nullptr && vt->IsPointer() &&
          vt->Pointee() == spec->type) {
        if (value.kind() == Kind::kNil) Raise("dereference of nil pointer of type ", SpecText{spec});
        return Value::Object(value.object(), spec->type);
      }
      if (spec->kind == ParamSpec::Kind::kType && vt != nullptr && spec->type->IsPointer() &&
          spec->type->Pointee() == vt && value.kind() == Kind::kObject && value.IsAddressable()) {
        return Value::Object(value.object(), spec->type);  // Go takes the address
      }
      Raise("wrong type for value; expected ", SpecText{spec}, "; got ", StaticTypeName(value));
    }
    if (spec->kind == ParamSpec::Kind::kType && spec->type->shape() == Type::Shape::kInterface) {
      return value;
    }
    return StripInterface(value);
  }

  Value EvalArg(const Value& dot, const ParamSpec* spec, const Node* n) {
    node_ = n;
    switch (n->type) {
      case NodeType::kDot: return ValidateType(dot, spec);
      case NodeType::kNil:
        if (CanBeNil(spec)) return ZeroOf(spec);
        Raise("cannot assign nil to ", SpecText{spec});
      case NodeType::kField: {
        Value fast;
        if (FastOperand(dot, n, fast)) return ValidateType(fast, spec);
        const Node* one[1] = {n};
        return ValidateType(EvalFieldNode(dot, static_cast<const FieldNode*>(n), one, nullptr), spec);
      }
      case NodeType::kVariable: {
        Value fast;
        if (FastOperand(dot, n, fast)) return ValidateType(fast, spec);
        return ValidateType(EvalVariableNode(dot, static_cast<const VariableNode*>(n), {}, nullptr), spec);
      }
      case NodeType::kPipe: return ValidateType(EvalPipeline(dot, static_cast<const PipeNode*>(n)), spec);
      case NodeType::kIdentifier: {
        auto* id = static_cast<const IdentifierNode*>(n);
        return ValidateType(EvalFunction(dot, id, id, {}, nullptr), spec);
      }
      case NodeType::kChain:
        return ValidateType(EvalChainNode(dot, static_cast<const ChainNode*>(n), {}, nullptr), spec);
      default: break;
    }
    if (spec == nullptr) Raise("can't handle ", NodeText{n}, " for an argument without type");
    Basic basic = Basic::kNone;
    const Type* named = nullptr;
    switch (spec->kind) {
      case ParamSpec::Kind::kAny:
      case ParamSpec::Kind::kReflect: return EvalEmptyInterface(dot, n);
      case ParamSpec::Kind::kBasic: basic = spec->basic; break;
      case ParamSpec::Kind::kType:
        if (spec->type == &AnyInterface()) return EvalEmptyInterface(dot, n);
        if (spec->type->shape() == Type::Shape::kBasic) {
          basic = spec->type->underlying();
          named = spec->type;
        }
        break;
    }
    switch (basic) {
      case Basic::kBool: return EvalBool(n, named);
      case Basic::kComplex64:
      case Basic::kComplex128: return EvalComplex(n, basic);
      case Basic::kFloat32:
      case Basic::kFloat64: return EvalFloat(n, basic, named);
      case Basic::kInt:
      case Basic::kInt8:
      case Basic::kInt16:
      case Basic::kInt32:
      case Basic::kInt64: return EvalInteger(n, basic, named);
      case Basic::kString: return EvalString(n, named);
      case Basic::kUint:
      case Basic::kUint8:
      case Basic::kUint16:
      case Basic::kUint32:
      case Basic::kUint64:
      case Basic::kUintptr: return EvalUnsigned(n, basic, named);
      case Basic::kNone: break;
    }
    Raise("can't handle ", NodeText{n}, " for arg of type ", SpecText{spec});
  }

  Value EvalBool(const Node* n, const Type* named) {
    node_ = n;
    if (n->type == NodeType::kBool) return Value::Bool(static_cast<const BoolNode*>(n)->value, named);
    Raise("expected bool; found ", NodeText{n});
  }
  Value EvalString(const Node* n, const Type* named) {
    node_ = n;
    if (n->type == NodeType::kString) return Value::String(static_cast<const StringNode*>(n)->text, named);
    Raise("expected string; found ", NodeText{n});
  }
  // The low bits of i as a signed integer of that many bits (Go's int8(i)).
  static int64_t SignExtend(int64_t i, int bits) {
    const unsigned shift = static_cast<unsigned>(64 - bits);
    return static_cast<int64_t>(static_cast<uint64_t>(i) << shift) >> shift;
  }

  Value EvalInteger(const Node* n, Basic b, const Type* named) {
    node_ = n;
    if (n->type == NodeType::kNumber && static_cast<const NumberNode*>(n)->is_int) {
      int64_t i = static_cast<const NumberNode*>(n)->i64;
      switch (b) {
        case Basic::kInt8: i = SignExtend(i, 8); break;
        case Basic::kInt16: i = SignExtend(i, 16); break;
        case Basic::kInt32: i = SignExtend(i, 32); break;
        default: break;
      }
      return Value::Int(i, b, named);
    }
    Raise("expected integer; found ", NodeText{n});
  }
  Value EvalUnsigned(const Node* n, Basic b, const Type* named) {
    node_ = n;
    if (n->type == NodeType::kNumber && static_cast<const NumberNode*>(n)->is_uint) {
      uint64_t u = static_cast<const NumberNode*>(n)->u64;
      switch (b) {
        case Basic::kUint8: u = static_cast<uint8_t>(u); break;
        case Basic::kUint16: u = static_cast<uint16_t>(u); break;
        case Basic::kUint32: u = static_cast<uint32_t>(u); break;
        default: break;
      }
      return Value::Uint(u, b, named);
    }
    Raise("expected unsigned integer; found ", NodeText{n});
  }
  Value EvalFloat(const Node* n, Basic b, const Type* named) {
    node_ = n;
    if (n->type == NodeType::kNumber && static_cast<const NumberNode*>(n)->is_float) {
      double f = static_cast<const NumberNode*>(n)->f64;
      if (b == Basic::kFloat32) f = static_cast<float>(f);
      return Value::Float(f, b, named);
    }
    Raise("expected float; found ", NodeText{n});
  }
  Value EvalComplex(const Node* n, Basic b) {
    if (n->type == NodeType::kNumber && static_cast<const NumberNode*>(n)->is_complex) {
      auto* num = static_cast<const NumberNode*>(n);
      return Value::Complex(num->re, num->im, b);
    }
    Raise("expected complex; found ", NodeText{n});
  }

  Value EvalEmptyInterface(const Value& dot, const Node* n) {
    node_ = n;
    switch (n->type) {
      case NodeType::kBool: return Value::Bool(static_cast<const BoolNode*>(n)->value);
      case NodeType::kDot: return dot;
      case NodeType::kField: return EvalFieldNode(dot, static_cast<const FieldNode*>(n), {}, nullptr);
      case NodeType::kIdentifier: {
        auto* id = static_cast<const IdentifierNode*>(n);
        return EvalFunction(dot, id, id, {}, nullptr);
      }
      case NodeType::kNil: Raise("evalEmptyInterface: nil (can't happen)");
      case NodeType::kNumber: return IdealConstant(static_cast<const NumberNode*>(n));
      case NodeType::kString: return Value::String(static_cast<const StringNode*>(n)->text);
      case NodeType::kVariable:
        return EvalVariableNode(dot, static_cast<const VariableNode*>(n), {}, nullptr);
      case NodeType::kPipe: return EvalPipeline(dot, static_cast<const PipeNode*>(n));
      default: break;
    }
    Raise("can't handle assignment of ", NodeText{n}, " to empty interface argument");
  }

  // ------------------------------------------------------------ print

  void PrintValue(const Node* n, Value v) {
    node_ = n;
    // Fast paths for the common cases: plain texts and integers.
    if (v.type() == nullptr && v.interface_type() == nullptr) {
      switch (v.kind()) {
        case Kind::kString:
          out_ += v.AsString();
          CheckOutput();
          return;
        case Kind::kUint:
          AppendUint(out_, v.AsUint());
          CheckOutput();
          return;
        case Kind::kInt:
          if (v.AsInt() < 0) {
            out_.push_back('-');
            AppendUint(out_, 0 - static_cast<uint64_t>(v.AsInt()));
          } else {
            AppendUint(out_, static_cast<uint64_t>(v.AsInt()));
          }
          return;
        case Kind::kInvalid: out_ += "<no value>"; return;
        default: break;
      }
    }
    // Go prints what a pointer points at, unless the pointer has the text.
    if (v.kind() == Kind::kObject && v.type()->IsPointer() && v.type()->text() == Type::Text::kNone) {
      v = Value::Object(v.object(), v.type()->Pointee());
    }
    if (!v.IsValid()) {
      out_ += "<no value>";
      return;
    }
    if (v.kind() == Kind::kObject && v.type()->text() == Type::Text::kNone &&
        v.type()->shape() == Type::Shape::kFunc && v.interface_type() == nullptr) {
      Raise("can't print ", NodeText{n}, " of type ", StaticTypeName(v));
    }
    PrintOne(out_, v);
    CheckOutput();
  }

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

}  // namespace

Error ExecuteProgram(const Program& prog, const Tree* tree, std::string& out, const Value& dot,
                     const ExecOptions& options) {
  const size_t start = out.size();
  try {
    Exec exec(prog, out, options);
    exec.Run(tree, dot);
  } catch (const ExecError& e) {
    out.resize(start);
    return Error(e.message);
  }
  return Error();
}

}  // namespace platform::text_template::internal
