// Walking the tree: Go 1.19's text/template exec.go for text, actions,
// if/with/range, template calls, variables, pipelines and commands, and the
// printing of what actions give.

#include <string>

#include "platform/base/quote.h"
#include "platform/template/executor.h"
#include "platform/template/fmt.h"

namespace platform::text_template::internal {
namespace {

// Fills a buffer from its end, two digits per division, then appends the used tail in one call.
// For 12345 the loop writes 45, then 23, leaving 1 for the single-digit branch. Zero skips the
// loop and comes out as "0".
void AppendUint(std::string& out, uint64_t u) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // The largest uint64_t has 20 decimal digits, so 24 bytes suffice and p cannot pass the front.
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

}  // namespace

// Id 0 is the slot for the dot a template starts with. It is pushed before the walk so that
// lookups in the body find it at the bottom of the stack.
inline void Exec::Run(const Tree* tree, const Value& dot) {
  tmpl_ = tree;
  vars_.push_back(Var{0, dot});
  if (tree->root == nullptr) Raise(Quoted{tree->name}, " is an incomplete or empty template");
  Walk(dot, tree->root);
}

// Does not return: it throws ExecError, which ExecuteProgram turns into an Error. The location and
// the quoted node come from node_, so code that may raise has to set node_ to the node at fault
// first.
void Exec::Errorf(const std::string& msg) {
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

// Counts only what lies beyond start_, and reaching the limit exactly is allowed: with max_output
// 10, ten bytes pass and eleven throw. The check follows the append, so the excess is already in
// out_ when this throws; ExecuteProgram cuts it off.
void Exec::CheckOutputSlow() {
  if (out_.size() - start_ > options_.max_output) {
    throw ExecError{"template: " + tmpl_->name + ": output exceeds " + std::to_string(options_.max_output) +
                    " bytes"};
  }
}

// Records the node before counting, so later errors point at it. A max_steps_ of 0 means no limit;
// with 3, the fourth step throws.
inline void Exec::Step(const Node* node) {
  node_ = node;
  if (max_steps_ != 0 && ++steps_ > max_steps_) {
    throw ExecError{"template: " + tmpl_->name + ": rendering exceeds " + std::to_string(max_steps_) +
                    " steps"};
  }
}

// Text and actions are handled here without going through Walk, since neither can yield a break or
// continue. The first other node that does ends the list, and its flow goes up to the caller.
inline Flow Exec::WalkList(const Value& dot, const ListNode* list) {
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

inline void Exec::WalkAction(const Value& dot, const ActionNode* a) {
  // Taken before evaluation so that temporaries made for this action can be dropped once its text
  // is in out_.
  CallContext::Arena::Mark mark = arena_.Top();
  const PipeNode* pipe = a->pipe;
  if (const CommandNode* cmd = a->single) {
    // One command: what EvalPipeline would do, without its frame.
    Value v;
    // FastOperand fills v when it can; when it returns false, the full command evaluation supplies
    // the value.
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
      // The same unwrapping that EvalPipeline applies after each command, needed here because this
      // path bypasses it.
      if (v.interface_type() != nullptr || (v.kind() == Kind::kNil && v.type() == nullptr)) v = Dig(v);
      PrintValue(a, v);
    }
    arena_.Release(mark);
    return;
  }
  Value v = EvalPipeline(dot, pipe);
  // A pipeline that declares or assigns variables prints nothing, and its arena memory is kept
  // because the variables may still refer to it.
  if (pipe->decl.empty()) {
    PrintValue(a, v);
    arena_.Release(mark);
  }
}

inline Flow Exec::Walk(const Value& dot, const Node* node) {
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
    case NodeType::kTemplate: WalkTemplate(dot, static_cast<const TemplateNode*>(node)); return Flow::kNormal;
    default: Raise("unknown node: ", NodeText{node});
  }
}

// The flow of the chosen branch is returned unchanged, which lets a break or continue inside an if
// or with reach the enclosing range.
inline Flow Exec::WalkIfOrWith(const Value& dot, const BranchNode* b) {
  size_t vmark = vars_.size();
  CallContext::Arena::Mark amark = arena_.Top();
  Value val = EvalPipeline(dot, b->pipe);
  Flow f = Flow::kNormal;
  if (IsTrue(val)) {
    // Only with replaces dot, and only in the main branch; the else part keeps the outer dot.
    f = WalkList(b->type == NodeType::kWith ? val : dot, b->list);
  } else if (b->else_list != nullptr) {
    f = WalkList(dot, b->else_list);
  }
  // Drops variables declared in the pipeline as well as in the branch. The arena is released only
  // now because val may live in it while the branch runs.
  vars_.resize(vmark);
  arena_.Release(amark);
  return f;
}

// Evaluates the pipeline once, then runs the body for each element through one(). Break and
// continue from the body are consumed here and never reach the caller.
inline Flow Exec::WalkRange(const Value& dot, const BranchNode* r) {
  node_ = r;
  size_t vmark = vars_.size();
  CallContext::Arena::Mark amark = arena_.Top();
  bool is_nil = false;
  Value val = Indirect(EvalPipeline(dot, r->pipe), is_nil);
  // Taken after the pipeline has pushed its variables, so that trimming to it after each pass
  // keeps those and drops what the body declared.
  const size_t mark = vars_.size();
  const size_t ndecl = r->pipe->decl.size();
  bool stopped = false;
  auto one = [&](const Value& index, const Value& elem) {
    // The last declared variable gets the element and the one before it the index or key. For "$i,
    // $e" over a list of a and b, the second pass sets $e to b and $i to 1. With one variable,
    // only the element is stored.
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
      // Taken before Index so that anything the element itself allocates is released too; the mark
      // inside one() covers just the body.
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
        // The buffer holds n pairs, as Len reported. This stops a Range that visits more entries
        // from writing past it, and got covers one that visits fewer.
        if (got == n) return false;
        new (&entries[2 * got]) Value(k);
        new (&entries[2 * got + 1]) Value(e);
        ++got;
        return true;
      });
      // Key and element of entry i sit at 2i and 2i + 1. The buffer lies below the mark taken in
      // one(), so it survives each pass.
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
  // Reached for an empty or nil collection and for an invalid value. A break in the first pass
  // still counts as iterated, so it does not trigger the else part.
  if (!iterated && r->else_list != nullptr) {
    // Go recovers a break from the else part at this range (it stops
    // nothing more), while a continue reaches the enclosing range.
    if (Walk(dot, r->else_list) == Flow::kContinue) result = Flow::kContinue;
  }
  vars_.resize(vmark);
  arena_.Release(amark);
  return result;
}

inline void Exec::WalkTemplate(const Value& dot, const TemplateNode* t) {
  node_ = t;
  auto it = prog_.templates.find(t->name);
  if (it == prog_.templates.end()) Raise("template ", Quoted{t->name}, " not defined");
  if (depth_ == kMaxTemplateDepth) {
    Raise("exceeded maximum template depth (", kMaxTemplateDepth, ")");
  }
  CallContext::Arena::Mark amark = arena_.Top();
  // Evaluated before var_base_ moves, so the argument can use the caller's variables, and any it
  // declares stay with the caller. Without a pipeline the new dot is an invalid Value.
  Value newdot = EvalPipeline(dot, t->pipe);
  const Tree* saved_tmpl = tmpl_;
  size_t saved_base = var_base_;
  // Hides the caller's variables: lookups stop at this base, so the called template sees its own
  // starting dot and what it declares itself.
  var_base_ = vars_.size();
  vars_.push_back(Var{0, newdot});
  tmpl_ = it->second;
  ++depth_;
  Nest nest(*this);
  // The returned flow is dropped, so a break or continue cannot cross a template call.
  Walk(newdot, it->second->root);
  --depth_;
  tmpl_ = saved_tmpl;
  // Has to come before var_base_ is restored, since the current base marks where the callee's
  // variables begin.
  vars_.resize(var_base_);
  var_base_ = saved_base;
  // The callee's steps have moved node_; errors raised from here on should point at the call
  // again.
  node_ = t;
  if (t->pipe == nullptr || t->pipe->decl.empty()) arena_.Release(amark);
}

// Searches from the newest slot down to var_base_, so an inner declaration shadows an outer one
// with the same id. The result refers into vars_ and must not be used once its slot is dropped.
const Value& Exec::VarValue(int id, std::string_view name) {
  for (size_t i = vars_.size(); i > var_base_; --i) {
    if (vars_[i - 1].id == id) return vars_[i - 1].value;
  }
  Raise("undefined variable: ", name);
}

// Writes into the existing slot, so an assignment inside an inner block is still seen after that
// block's own variables are trimmed.
inline void Exec::SetVar(int id, std::string_view name, const Value& v) {
  for (size_t i = vars_.size(); i > var_base_; --i) {
    if (vars_[i - 1].id == id) {
      vars_[i - 1].value = v;
      arena_.Pin();  // the value may outlive the action that made it
      return;
    }
  }
  Raise("undefined variable: ", name);
}

// Runs the commands left to right, handing each value to the next as its final argument: in "a | b
// 1", b gets 1 and then the value of a. The last value is returned even when it is also stored in
// variables, since if, with and range need it.
Value Exec::EvalPipeline(const Value& dot, const PipeNode* pipe) {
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

// Strips the wrapper only from a value held as the empty interface, or from an untyped nil. Values
// of other interface types keep their static type.
inline Value Exec::Dig(const Value& value) {
  if (value.interface_type() == &AnyInterface() ||
      (value.kind() == Kind::kNil && value.type() == nullptr && value.interface_type() == nullptr)) {
    return StripInterface(value);
  }
  return value;
}

// args[0] is the command's own operand, so a size above 1 means real arguments follow. A value
// piped in counts as an argument too.
void Exec::NotAFunction(std::span<const Node* const> args, const Value* final) {
  if (args.size() > 1 || final != nullptr) Raise("can't give argument to non-function ", NodeText{args[0]});
}

// The first switch takes operands that evaluate further and handle args and final themselves, or
// refuse them in the case of a nested pipeline. What remains are constants and dot, which accept
// no arguments, so one check before the second switch covers them all.
inline Value Exec::EvalCommand(const Value& dot, const CommandNode* cmd, const Value* final) {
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
  // Set before the argument check so that its error names this operand.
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

inline void Exec::PrintValue(const Node* n, Value v) {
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
          // Negating in unsigned arithmetic avoids signed overflow: -5 gives 5, and the lowest
          // int64_t gives 9223372036854775808, which has no positive int64_t form.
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
    // Same object address, now described by the pointee's type, so the checks and printing below
    // see the target.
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

// Appends the rendering to out and keeps what was there before. An ExecError cuts out back to its
// starting length, so no partial text remains; exceptions of other types pass through to the
// caller.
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
