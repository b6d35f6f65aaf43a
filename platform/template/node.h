#pragma once

// The parse tree (Go's text/template/parse nodes): what the parser makes and
// the executor walks, with Go's texts of nodes for messages and the values
// of number constants.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text_template::internal {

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

// A complex constant as the lexer gives it: "1+2i", "-1.5e3-0x1p2i".
bool ParseComplex(std::string_view s, double& re, double& im);
// Go's float64(int64(f)) == f and float64(uint64(f)) == f on amd64: whether a
// float constant is also an integer one.
bool FloatIsInt64(double f);
bool FloatIsUint64(double f);

}  // namespace platform::text_template::internal
