#pragma once

// Engine internals shared by the lexer, parser, executor and printer. Not
// part of the interface: callers include template.h, value.h, binding.h.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/base/quote.h"
#include "platform/template/template.h"
#include "platform/template/value.h"

namespace platform::text_template {
// The engine's access to Value's private flag.
struct internal_access {
  static Value Addressable(Value v, bool a) {
    v.addressable_ = a;
    return v;
  }
  static void SetAddressable(Value& v, bool a) { v.addressable_ = a; }
};
}  // namespace platform::text_template

namespace platform::text_template::internal {

inline Value Addressable(const Value& v, bool a = true) { return internal_access::Addressable(v, a); }

// ---------------------------------------------------------------- limits

// The limits below keep the deepest parse and rendering within about 3 MiB
// of stack in a -O0 AddressSanitizer build (a tenth of that optimized), well
// inside the 8 MiB of a default thread.
//
// Nesting of parentheses and control structures that the parser accepts
// (Go 1.19 has no limit; later Go refuses past 10000 parentheses).
inline constexpr int kMaxParseDepth = 500;
// Nested {{template}} calls (Go's maxExecDepth is 100000).
inline constexpr int kMaxTemplateDepth = 500;
// Every nested list walk, pipeline and template call counts towards this,
// bounding the stack whatever the mix of nesting and recursion.
inline constexpr int kMaxExecNesting = 1500;

// ---------------------------------------------------------------- parse tree

enum class NodeType : uint8_t {
  kText,
  kAction,
  kBool,
  kChain,
  kCommand,
  kDot,
  kElse,  // parse only
  kEnd,   // parse only
  kField,
  kIdentifier,
  kIf,
  kList,
  kNil,
  kNumber,
  kPipe,
  kRange,
  kString,
  kTemplate,
  kVariable,
  kWith,
  kBreak,
  kContinue,
};

struct Tree;

struct Node {
  Node(NodeType t, int p, const Tree* tr) : type(t), pos(p), tree(tr) {}
  virtual ~Node() = default;
  NodeType type;
  int pos;  // byte offset in the text of the tree
  const Tree* tree;
};

struct ListNode : Node {
  ListNode(int p, const Tree* t) : Node(NodeType::kList, p, t) {}
  std::vector<Node*> nodes;
};

struct TextNode : Node {
  TextNode(int p, const Tree* t, std::string_view s) : Node(NodeType::kText, p, t), text(s) {}
  std::string_view text;
};

struct VariableNode;
struct CommandNode;

struct PipeNode : Node {
  PipeNode(int p, const Tree* t, int l) : Node(NodeType::kPipe, p, t), line(l) {}
  int line;
  bool is_assign = false;
  std::vector<VariableNode*> decl;
  std::vector<CommandNode*> cmds;
};

struct CommandNode;

struct ActionNode : Node {
  ActionNode(int p, const Tree* t, int l, PipeNode* pp) : Node(NodeType::kAction, p, t), line(l), pipe(pp) {}
  int line;
  PipeNode* pipe;
  // Set by the parser when the action is one command without declarations:
  // the command, and its operand when that is all ({{.A.B}}, {{$x.A}}).
  const CommandNode* single = nullptr;
  const Node* operand = nullptr;
};

struct CommandNode : Node {
  CommandNode(int p, const Tree* t) : Node(NodeType::kCommand, p, t) {}
  std::vector<Node*> args;
};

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

struct FuncEntry;

struct IdentifierNode : Node {
  IdentifierNode(int p, const Tree* t, std::string_view n) : Node(NodeType::kIdentifier, p, t), name(n) {}
  std::string_view name;
  const FuncEntry* func = nullptr;
};

// A field name in a chain, with the slot of its lookup cache.
struct FieldRef {
  std::string_view name;
  int slot;
};

struct VariableNode : Node {
  VariableNode(int p, const Tree* t) : Node(NodeType::kVariable, p, t) {}
  std::string_view name;  // "$x", with the dollar
  int var_id = 0;         // interned name
  std::vector<FieldRef> fields;
};

struct DotNode : Node {
  DotNode(int p, const Tree* t) : Node(NodeType::kDot, p, t) {}
};

struct NilNode : Node {
  NilNode(int p, const Tree* t) : Node(NodeType::kNil, p, t) {}
};

struct FieldNode : Node {
  FieldNode(int p, const Tree* t) : Node(NodeType::kField, p, t) {}
  std::vector<FieldRef> fields;
};

struct ChainNode : Node {
  ChainNode(int p, const Tree* t, Node* n) : Node(NodeType::kChain, p, t), node(n) {}
  Node* node;
  std::vector<FieldRef> fields;
};

struct BoolNode : Node {
  BoolNode(int p, const Tree* t, bool v) : Node(NodeType::kBool, p, t), value(v) {}
  bool value;
};

struct NumberNode : Node {
  NumberNode(int p, const Tree* t, std::string_view s) : Node(NodeType::kNumber, p, t), text(s) {}
  bool is_int = false, is_uint = false, is_float = false, is_complex = false;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  double f64 = 0;
  double re = 0, im = 0;
  std::string_view text;
};

struct StringNode : Node {
  StringNode(int p, const Tree* t, std::string_view q, std::string s)
      : Node(NodeType::kString, p, t), quoted(q), text(std::move(s)) {}
  std::string_view quoted;
  std::string text;
};

struct BranchNode : Node {
  BranchNode(NodeType ty, int p, const Tree* t, int l, PipeNode* pp, ListNode* li, ListNode* el)
      : Node(ty, p, t), line(l), pipe(pp), list(li), else_list(el) {}
  int line;
  PipeNode* pipe;
  ListNode* list;
  ListNode* else_list;
};

struct TemplateNode : Node {
  TemplateNode(int p, const Tree* t, int l, std::string n, PipeNode* pp)
      : Node(NodeType::kTemplate, p, t), line(l), name(std::move(n)), pipe(pp) {}
  int line;
  std::string name;
  PipeNode* pipe;  // may be null
};

struct SimpleNode : Node {  // break, continue, else, end
  SimpleNode(NodeType ty, int p, const Tree* t, int l) : Node(ty, p, t), line(l) {}
  int line;
};

// One parsed template: the top-level one or a {{define}}d / {{block}} one.
struct Tree {
  std::string name;
  std::string parse_name;  // name of the top-level template whose text holds it
  std::string_view text;   // the whole text it was parsed from
  ListNode* root = nullptr;
};

// Go's node.String(), as execution errors quote it.
void WriteNode(std::string& out, const Node* n);
std::string NodeString(const Node* n);
// "NAME:LINE:COL" of a node, as Go's ErrorContext gives it.
std::string NodeLocation(const Node* n);

// A complex constant as the lexer gives it: "1+2i", "-1.5e3-0x1p2i".
bool ParseComplex(std::string_view s, double& re, double& im);
// Go's float64(int64(f)) == f and float64(uint64(f)) == f on amd64: whether a
// float constant is also an integer one.
bool FloatIsInt64(double f);
bool FloatIsUint64(double f);

// Pieces of an error message, turned into text only when an error happens,
// so that the recursive functions keep no strings in their frames.
struct NodeText {
  const Node* node;
};
struct Quoted {
  std::string_view s;
};
struct QuotedNode {
  const Node* node;
};
inline void AppendPart(std::string& m, std::string_view s) { m += s; }
inline void AppendPart(std::string& m, const NodeText& n) { WriteNode(m, n.node); }
inline void AppendPart(std::string& m, const Quoted& q) { AppendQuote(m, q.s); }
inline void AppendPart(std::string& m, const QuotedNode& q) { AppendQuote(m, NodeString(q.node)); }
template <typename T>
requires std::is_integral_v<T>
void AppendPart(std::string& m, T v) { m += std::to_string(v); }
// The parts joined; AppendPart overloads of the caller's own are found too.
template <typename... A>
std::string MessageOf(const A&... parts) {
  std::string msg;
  (AppendPart(msg, parts), ...);
  return msg;
}

// ---------------------------------------------------------------- functions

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

// ---------------------------------------------------------------- program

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

// Parses prog.text as prog.name with prog.funcs into prog.
Error ParseProgram(Program& prog);

Error ExecuteProgram(const Program& prog, const Tree* tree, std::string& out, const Value& dot,
                     const ExecOptions& options);

}  // namespace platform::text_template::internal
