// The parser with the behaviour of Go 1.19's text/template/parse: the same
// node positions, scoping checks and error messages.

#include "platform/template/parse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/base/quote.h"
#include "platform/base/strconv.h"
#include "platform/base/utf8.h"
#include "platform/template/funcs.h"
#include "platform/template/lex.h"
#include "platform/template/message.h"
#include "platform/template/node.h"
#include "platform/template/program.h"

namespace platform::text_template::internal {
namespace {

// Turns template text into trees by recursive descent, throwing ParseError at the first mistake
// and converting it to an Error at the outermost call. The text is lexed in full first; one parser
// per tree then draws from that shared token stream. Control descends from text or action to
// pipeline, command, operand and term, and returns to pipeline for parentheses or to the item list
// for control structures. A {{define}} or {{block}} body gets its own parser with fresh variables
// and range depth, while the nesting depth stays common. Nodes and trees belong to the Program, so
// the pointers between them own nothing.
struct ParseError {
  std::string message;
};

// Wraps a token so that a message part is printed through ItemString. It holds a reference, so it
// has to be used up within the expression that builds the message.
struct ItemText {
  const Item& item;
};
void AppendPart(std::string& m, const ItemText& i) { m += ItemString(i.item); }

class TreeParser {
 public:
  // A nested parser may start only when the parent holds no token in its lookahead, because the
  // two share lex but not token_. Both uses meet this: one has just consumed the define keyword,
  // the other the closing delimiter of the block clause.
  TreeParser(Program& prog, const FuncMap& funcs, Items& lex, Tree* tree, int& depth)
      : prog_(prog), funcs_(funcs), lex_(lex), tree_(tree), depth_(depth) {
    vars_.push_back("$");
  }

  // The top level: text, actions and {{define}}s up to EOF.
  void ParseTop() {
    tree_->root = NewList(Peek().pos);
    while (Peek().typ != ItemType::kEOF) {
      if (Peek().typ == ItemType::kLeftDelim) {
        Item delim = Next();
        // A definition is recognized here alone, at the top level. Inside a list or a control
        // structure the define keyword reaches Action, which has no case for it, and fails as an
        // unexpected token.
        if (NextNonSpace().typ == ItemType::kDefine) {
          Tree* t = NewTree("definition");
          TreeParser sub(prog_, funcs_, lex_, t, depth_);
          sub.ParseDefinition();
          continue;
        }
        // The token after the delimiter is still in token_[0], so putting the delimiter in
        // token_[1] replays both in order: first the delimiter, then that token.
        Backup2(delim);
      }
      Node* n = TextOrAction();
      if (n->type == NodeType::kEnd || n->type == NodeType::kElse) Raise("unexpected ", NodeText{n});
      tree_->root->nodes.push_back(n);
    }
    // The top-level tree is added last, after the definitions in its text. If the text defines a
    // template with the program's own name and is otherwise blank, the definition keeps the name.
    Add();
  }

 private:
  // The program owns each node through a unique_ptr, so the raw pointer stays valid while the list
  // of nodes grows. Nodes that Operand replaces stay allocated there too.
  template <typename T, typename... A>
  T* Make(A&&... a) {
    auto p = std::make_unique<T>(std::forward<A>(a)...);
    T* raw = p.get();
    prog_.nodes.push_back(std::move(p));
    return raw;
  }
  ListNode* NewList(int pos) { return Make<ListNode>(pos, tree_); }

  // The new tree inherits parse_name and text, so errors and positions in a nested definition
  // refer to the top-level template. The name may be provisional: ParseDefinition overwrites
  // "definition" once it has read the real one.
  Tree* NewTree(std::string name) {
    auto t = std::make_unique<Tree>();
    t->name = std::move(name);
    t->parse_name = tree_->parse_name;
    t->text = tree_->text;
    Tree* raw = t.get();
    prog_.trees.push_back(std::move(t));
    return raw;
  }

  template <typename... A>
  [[noreturn]] [[gnu::noinline]] [[gnu::cold]] void Raise(const A&... parts) {
    Errorf(MessageOf(parts...));
  }

  // The line is that of token_[0], the token most recently drawn from the lexer, which can lie
  // beyond the token being complained about when there was lookahead.
  [[noreturn]] void Errorf(const std::string& msg) {
    throw ParseError{"template: " + tree_->parse_name + ":" + std::to_string(token_[0].line) + ": " + msg};
  }

  // Token stream with Go's three-token lookahead, so that error lines (the
  // line of the latest token read) come out the same.
  Item Next() {
    if (peek_count_ > 0) {
      --peek_count_;
    } else {
      token_[0] = lex_.Next();
    }
    return token_[peek_count_];
  }
  // Valid for the token last returned by Next, which still sits at index peek_count_. Stepping
  // back further needs Backup2 or Backup3, since a fresh read overwrites token_[0].
  void Backup() { ++peek_count_; }
  void Backup2(const Item& t1) {
    token_[1] = t1;
    peek_count_ = 2;
  }
  // Replays t2, then t1, then the token already in token_[0].
  void Backup3(const Item& t2, const Item& t1) {
    token_[1] = t1;
    token_[2] = t2;
    peek_count_ = 3;
  }
  Item Peek() {
    if (peek_count_ > 0) return token_[peek_count_ - 1];
    peek_count_ = 1;
    token_[0] = lex_.Next();
    return token_[0];
  }
  Item NextNonSpace() {
    Item t;
    do {
      t = Next();
    } while (t.typ == ItemType::kSpace);
    return t;
  }
  // Spaces skipped on the way are lost, as a single token is put back. Callers for whom a space
  // matters must look with Peek first.
  Item PeekNonSpace() {
    Item t = NextNonSpace();
    Backup();
    return t;
  }
  Item Expect(ItemType expected, std::string_view context) {
    Item t = NextNonSpace();
    if (t.typ != expected) Unexpected(t, context);
    return t;
  }
  Item ExpectOneOf(ItemType e1, ItemType e2, std::string_view context) {
    Item t = NextNonSpace();
    if (t.typ != e1 && t.typ != e2) Unexpected(t, context);
    return t;
  }
  [[noreturn]] void Unexpected(const Item& t, std::string_view context) {
    if (t.typ == ItemType::kError) {
      std::string extra;
      if (action_line_ != 0 && action_line_ != t.line) {
        extra = " in action started at " + tree_->parse_name + ":" + std::to_string(action_line_);
        if (t.val.ends_with(" action")) extra = extra.substr(std::string_view(" in action").size());
      }
      Raise(ItemText{t}, extra);
    }
    Raise("unexpected ", ItemText{t}, " in ", context);
  }

  // Counts one level of recursion for the lifetime of a control structure, block or parenthesis.
  // Level 500 passes and level 501 raises. A throwing constructor leaves the count raised, which
  // does no harm because the error ends the whole parse.
  struct DepthGuard {
    explicit DepthGuard(TreeParser& p) : p_(p) {
      if (++p_.depth_ > kMaxParseDepth) p_.Raise("max expression depth exceeded");
    }
    ~DepthGuard() { --p_.depth_; }
    TreeParser& p_;
  };

  // Registers the tree under its name. A missing or blank entry is replaced, a blank newcomer
  // leaves an existing entry alone, and two trees with content under one name are an error. The
  // root must be complete before the call, since its content decides.
  void Add() {
    auto it = prog_.templates.find(tree_->name);
    if (it == prog_.templates.end() || IsEmptyTree(it->second->root)) {
      prog_.templates[tree_->name] = tree_;
      return;
    }
    if (!IsEmptyTree(tree_->root)) Raise("template: multiple definition of template ", Quoted{tree_->name});
  }

  // Blank means no nodes but white-space text. A single action makes the tree count as content,
  // even if it would print nothing.
  static bool IsEmptyTree(const Node* n) {
    if (n == nullptr) return true;
    switch (n->type) {
      case NodeType::kList:
        for (const Node* c : static_cast<const ListNode*>(n)->nodes) {
          if (!IsEmptyTree(c)) return false;
        }
        return true;
      case NodeType::kText: {
        std::string_view s = static_cast<const TextNode*>(n)->text;
        // bytes.TrimSpace: ASCII white space and Unicode spaces.
        return IsAllSpace(s);
      }
      default: return false;
    }
  }

  // Decodes rune by rune, since the Unicode spaces take several bytes. A malformed byte counts as
  // content, and an empty string as all space.
  static bool IsAllSpace(std::string_view s) {
    while (!s.empty()) {
      utf8::Decoded d = utf8::DecodeRune(s);
      char32_t r = d.rune;
      bool space = r == ' ' || (r >= '\t' && r <= '\r') || r == 0x85 || r == 0xA0 || r == 0x1680 ||
                   (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
                   r == 0x3000;
      if (d.size == 1 && r == utf8::kRuneError) space = false;
      if (!space) return false;
      s.remove_prefix(static_cast<size_t>(d.size));
    }
    return true;
  }

  void ParseDefinition() {
    constexpr std::string_view context = "define clause";
    Item name = ExpectOneOf(ItemType::kString, ItemType::kRawString, context);
    std::string unquoted;
    if (!Unquote(name.val, unquoted)) Raise("invalid syntax");
    tree_->name = unquoted;
    Expect(ItemType::kRightDelim, context);
    Node* end = nullptr;
    tree_->root = ItemList(end);
    if (end->type != NodeType::kEnd) Raise("unexpected ", NodeText{end}, " in ", context);
    Add();
  }

  // textOrAction* up to {{end}} or {{else}}, returned in end.
  ListNode* ItemList(Node*& end) {
    ListNode* list = NewList(PeekNonSpace().pos);
    while (PeekNonSpace().typ != ItemType::kEOF) {
      Node* n = TextOrAction();
      if (n->type == NodeType::kEnd || n->type == NodeType::kElse) {
        end = n;
        return list;
      }
      list->nodes.push_back(n);
    }
    Raise("unexpected EOF");
  }

  Node* TextOrAction() {
    Item t = NextNonSpace();
    switch (t.typ) {
      case ItemType::kText: return Make<TextNode>(t.pos, tree_, t.val);
      case ItemType::kLeftDelim: {
        // Remembered for Unexpected, so that an error found on a later line can name where the
        // action began. Zero means that no action is open.
        action_line_ = t.line;
        Node* n = Action();
        action_line_ = 0;
        return n;
      }
      default: Unexpected(t, "input");
    }
  }

  Node* Action() {
    Item t = NextNonSpace();
    switch (t.typ) {
      case ItemType::kBlock: return BlockControl();
      case ItemType::kBreak: return BreakControl(t, NodeType::kBreak, "{{break}}");
      case ItemType::kContinue: return BreakControl(t, NodeType::kContinue, "{{continue}}");
      case ItemType::kElse: return ElseControl();
      case ItemType::kEnd:
        return Make<SimpleNode>(NodeType::kEnd, Expect(ItemType::kRightDelim, "end").pos, tree_, 0);
      case ItemType::kIf: return Control(NodeType::kIf, "if");
      case ItemType::kRange: return Control(NodeType::kRange, "range");
      case ItemType::kTemplate: return TemplateControl();
      case ItemType::kWith: return Control(NodeType::kWith, "with");
      default: break;
    }
    // Not a keyword, so the token goes back and becomes the first one of the pipeline. It also
    // gives the action its position and line.
    Backup();
    Item first = Peek();
    PipeNode* pipe = Pipeline("command", ItemType::kRightDelim);
    ActionNode* a = Make<ActionNode>(first.pos, tree_, first.line, pipe);
    if (pipe->decl.empty() && pipe->cmds.size() == 1) {
      a->single = pipe->cmds[0];
      // Command refuses an empty argument list, so args[0] exists. For {{.A}} or {{$x.A}} operand
      // is set too; a bare {{$x}}, which has no fields, and {{.A 1}}, which has two arguments, get
      // single alone.
      const Node* arg = a->single->args[0];
      bool chain = arg->type == NodeType::kField || (arg->type == NodeType::kVariable &&
                                                     !static_cast<const VariableNode*>(arg)->fields.empty());
      if (a->single->args.size() == 1 && chain) a->operand = arg;
    }
    return a;
  }

  Node* BreakControl(const Item& keyword, NodeType type, std::string_view context) {
    Item t = NextNonSpace();
    if (t.typ != ItemType::kRightDelim) Unexpected(t, context);
    // range_depth_ counts the range bodies open in this parser. A {{break}} in the {{else}} part
    // of the outermost range is refused, as the count has dropped by then, and so is one in a
    // {{block}} inside a range, whose parser starts at zero.
    if (range_depth_ == 0) Raise(context, " outside {{range}}");
    return Make<SimpleNode>(type, keyword.pos, tree_, keyword.line);
  }

  // Parses optional declarations, then commands up to the end token, which it consumes. A leading
  // variable is ambiguous: only the token after it tells a declaration from an operand, so up to
  // three tokens are put back.
  PipeNode* Pipeline(std::string_view context, ItemType end) {
    Item first = PeekNonSpace();
    PipeNode* pipe = Make<PipeNode>(first.pos, tree_, first.line);
  decls:
    if (Item v = PeekNonSpace(); v.typ == ItemType::kVariable) {
      Next();
      Item after = Peek();
      Item next = PeekNonSpace();
      if (next.typ == ItemType::kAssign || next.typ == ItemType::kDeclare) {
        pipe->is_assign = next.typ == ItemType::kAssign;
        NextNonSpace();
        pipe->decl.push_back(NewVariable(v.pos, v.val));
        // The name enters the scope before the commands are parsed, so the pipeline's own operands
        // may already mention it.
        vars_.push_back(v.val);
      } else if (next.typ == ItemType::kChar && next.val == ",") {
        NextNonSpace();
        pipe->decl.push_back(NewVariable(v.pos, v.val));
        vars_.push_back(v.val);
        // In {{range $i, $e := .L}} the comma after $i arrives with one declaration made, so the
        // scan restarts for $e. A comma after $e finds two and raises "too many declarations", as
        // does the first comma outside range. {{range $i,}} also restarts, then fails in
        // CheckPipeline for lack of a value.
        if (context == "range" && pipe->decl.size() < 2) {
          ItemType k = PeekNonSpace().typ;
          if (k == ItemType::kVariable || k == ItemType::kRightDelim || k == ItemType::kRightParen)
            goto decls;
          Raise("range can only initialize variables");
        }
        Raise("too many declarations in ", context);
      } else if (after.typ == ItemType::kSpace) {
        // The space must be replayed as well, because Command relies on it to separate arguments:
        // in {{$x 1}} the tokens come back as $x, space, 1.
        Backup3(v, after);
      } else {
        Backup2(v);
      }
    }
    for (;;) {
      Item t = NextNonSpace();
      if (t.typ == end) {
        CheckPipeline(pipe, context);
        return pipe;
      }
      switch (t.typ) {
        case ItemType::kBool:
        case ItemType::kCharConstant:
        case ItemType::kComplex:
        case ItemType::kDot:
        case ItemType::kField:
        case ItemType::kIdentifier:
        case ItemType::kNumber:
        case ItemType::kNil:
        case ItemType::kRawString:
        case ItemType::kString:
        case ItemType::kVariable:
        case ItemType::kLeftParen:
          Backup();
          pipe->cmds.push_back(Command());
          break;
        default: Unexpected(t, context);
      }
    }
  }

  // Stages after the first receive a piped value, so a constant or a dot cannot stand there. {{.X
  // | 3}} fails with "stage 2", since i counts from 0 and the message from 1; {{3 | print}}
  // passes.
  void CheckPipeline(PipeNode* pipe, std::string_view context) {
    if (pipe->cmds.empty()) Raise("missing value for ", context);
    for (size_t i = 1; i < pipe->cmds.size(); ++i) {
      switch (pipe->cmds[i]->args[0]->type) {
        case NodeType::kBool:
        case NodeType::kDot:
        case NodeType::kNil:
        case NodeType::kNumber:
        case NodeType::kString: Raise("non executable command in pipeline stage ", i + 1);
        default: break;
      }
    }
  }

  // Parses if, range and with after their keyword. Variables declared in the pipeline or in either
  // branch go out of scope together at the end, when vars_ shrinks back to mark.
  Node* Control(NodeType type, std::string_view context) {
    DepthGuard guard(*this);
    size_t mark = vars_.size();
    PipeNode* pipe = Pipeline(context, ItemType::kRightDelim);
    if (type == NodeType::kRange) ++range_depth_;
    Node* next = nullptr;
    ListNode* list = ItemList(next);
    if (type == NodeType::kRange) --range_depth_;
    ListNode* else_list = nullptr;
    if (next->type == NodeType::kElse) {
      if (type == NodeType::kIf && Peek().typ == ItemType::kIf) {
        // {{else if x}} is {{else}}{{if x}}...{{end}}{{end}} with one {{end}}.
        Next();
        else_list = NewList(next->pos);
        // The inner call consumes the one {{end}} for both levels, so the outer one must not look
        // for its own. Each {{else if}} adds a recursion level, so a long chain of them counts
        // towards kMaxParseDepth.
        else_list->nodes.push_back(Control(NodeType::kIf, "if"));
      } else {
        else_list = ItemList(next);
        if (next->type != NodeType::kEnd) Raise("expected end; found ", NodeText{next});
      }
    }
    vars_.resize(mark);
    return Make<BranchNode>(type, pipe->pos, tree_, pipe->line, pipe, list, else_list);
  }

  // Leaves a following "if" unread for Control. Under range or with, Control does not take it, and
  // the item list then rejects it as unexpected input.
  Node* ElseControl() {
    Item peek = PeekNonSpace();
    if (peek.typ == ItemType::kIf) return Make<SimpleNode>(NodeType::kElse, peek.pos, tree_, peek.line);
    Item t = Expect(ItemType::kRightDelim, "else");
    return Make<SimpleNode>(NodeType::kElse, t.pos, tree_, t.line);
  }

  std::string TemplateName(const Item& t, std::string_view context) {
    if (t.typ != ItemType::kString && t.typ != ItemType::kRawString) Unexpected(t, context);
    std::string s;
    if (!Unquote(t.val, s)) Raise("invalid syntax");
    return s;
  }

  // Defines a template and invokes it at the same spot. The body sees "$" but none of the
  // surrounding variables, as a separate parser handles it; the pipeline is parsed by the
  // enclosing one and may use them.
  Node* BlockControl() {
    constexpr std::string_view context = "block clause";
    DepthGuard guard(*this);
    Item t = NextNonSpace();
    std::string name = TemplateName(t, context);
    PipeNode* pipe = Pipeline(context, ItemType::kRightDelim);
    Tree* block = NewTree(name);
    {
      TreeParser sub(prog_, funcs_, lex_, block, depth_);
      Node* end = nullptr;
      block->root = sub.ItemList(end);
      if (end->type != NodeType::kEnd) Raise("unexpected ", NodeText{end}, " in ", context);
      sub.Add();
    }
    return Make<TemplateNode>(t.pos, tree_, t.line, std::move(name), pipe);
  }

  Node* TemplateControl() {
    constexpr std::string_view context = "template clause";
    Item t = NextNonSpace();
    std::string name = TemplateName(t, context);
    PipeNode* pipe = nullptr;
    if (NextNonSpace().typ != ItemType::kRightDelim) {
      Backup();
      pipe = Pipeline(context, ItemType::kRightDelim);
    }
    return Make<TemplateNode>(t.pos, tree_, t.line, std::move(name), pipe);
  }

  // Collects operands separated by spaces until a pipe or a closing token. The pipe is consumed,
  // while a closing delimiter or parenthesis goes back for Pipeline to match against its end
  // token.
  CommandNode* Command() {
    CommandNode* cmd = Make<CommandNode>(PeekNonSpace().pos, tree_);
    for (;;) {
      PeekNonSpace();
      // Operand returns null when no term follows, as after the trailing space in {{.X }}; the
      // token it put back then ends the loop.
      if (Node* operand = Operand()) cmd->args.push_back(operand);
      Item t = Next();
      if (t.typ == ItemType::kSpace) continue;
      if (t.typ == ItemType::kRightDelim || t.typ == ItemType::kRightParen) {
        Backup();
      } else if (t.typ != ItemType::kPipe) {
        Unexpected(t, "operand");
      }
      break;
    }
    if (cmd->args.empty()) Raise("empty command");
    return cmd;
  }

  // Each occurrence of a field name takes a new slot, even when the name repeats, so num_slots
  // grows with every call.
  FieldRef NewField(std::string_view name) { return FieldRef{name, prog_.num_slots++}; }

  // Splits at the dots: "$x.A.B" gives the name "$x" and the fields A and B. Without a dot, the
  // whole text is the name.
  VariableNode* NewVariable(int pos, std::string_view ident) {
    VariableNode* v = Make<VariableNode>(pos, tree_);
    size_t dot = ident.find('.');
    v->name = ident.substr(0, dot);
    v->var_id = InternVar(v->name);
    while (dot != std::string_view::npos) {
      ident.remove_prefix(dot + 1);
      dot = ident.find('.');
      v->fields.push_back(NewField(ident.substr(0, dot)));
    }
    return v;
  }

  // One id per distinct name for the whole program, whatever the scope or tree. "$" has id 0,
  // because ParseProgram puts it first.
  int InternVar(std::string_view name) {
    auto& names = prog_.var_names;
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return static_cast<int>(i);
    }
    names.emplace_back(name);
    return static_cast<int>(names.size() - 1);
  }

  // Joins a term with the field tokens directly behind it. For .A followed by .B a new FieldNode
  // holds both names, keeping the slot of A and positioned at .B. A variable is extended in the
  // same way, other terms such as (f 1).B become a ChainNode, and constants, nil and dot are
  // refused.
  Node* Operand() {
    Node* node = Term();
    if (node == nullptr) return nullptr;
    if (Peek().typ == ItemType::kField) {
      int chain_pos = Peek().pos;
      std::vector<std::string_view> fields;
      while (Peek().typ == ItemType::kField) fields.push_back(Next().val.substr(1));
      switch (node->type) {
        case NodeType::kField: {
          auto* f = static_cast<FieldNode*>(node);
          FieldNode* nf = Make<FieldNode>(chain_pos, tree_);
          nf->fields = f->fields;
          for (std::string_view s : fields) nf->fields.push_back(NewField(s));
          return nf;
        }
        case NodeType::kVariable: {
          auto* v = static_cast<VariableNode*>(node);
          VariableNode* nv = Make<VariableNode>(chain_pos, tree_);
          nv->name = v->name;
          nv->var_id = v->var_id;
          nv->fields = v->fields;
          for (std::string_view s : fields) nv->fields.push_back(NewField(s));
          return nv;
        }
        case NodeType::kBool:
        case NodeType::kString:
        case NodeType::kNumber:
        case NodeType::kNil:
        case NodeType::kDot: Raise("unexpected . after term ", QuotedNode{node});
        default: {
          ChainNode* c = Make<ChainNode>(chain_pos, tree_, node);
          for (std::string_view s : fields) c->fields.push_back(NewField(s));
          return c;
        }
      }
    }
    return node;
  }

  Node* Term() {
    Item t = NextNonSpace();
    switch (t.typ) {
      case ItemType::kIdentifier: {
        const FuncEntry* f = funcs_.Find(t.val);
        // The program's own functions are looked up first, so they override builtins of the same
        // name.
        if (f == nullptr) f = FindBuiltin(t.val);
        if (f == nullptr) Raise("function ", Quoted{t.val}, " not defined");
        IdentifierNode* id = Make<IdentifierNode>(t.pos, tree_, t.val);
        id->func = f;
        return id;
      }
      case ItemType::kDot: return Make<DotNode>(t.pos, tree_);
      case ItemType::kNil: return Make<NilNode>(t.pos, tree_);
      case ItemType::kVariable: {
        VariableNode* v = NewVariable(t.pos, t.val);
        if (std::find(vars_.begin(), vars_.end(), v->name) == vars_.end()) {
          Raise("undefined variable ", Quoted{v->name});
        }
        return v;
      }
      case ItemType::kField: {
        FieldNode* f = Make<FieldNode>(t.pos, tree_);
        std::string_view s = t.val.substr(1);
        f->fields.push_back(NewField(s));
        return f;
      }
      case ItemType::kBool: return Make<BoolNode>(t.pos, tree_, t.val == "true");
      case ItemType::kCharConstant:
      case ItemType::kComplex:
      case ItemType::kNumber: return NewNumber(t);
      case ItemType::kLeftParen: {
        DepthGuard guard(*this);
        return Pipeline("parenthesized pipeline", ItemType::kRightParen);
      }
      case ItemType::kString:
      case ItemType::kRawString: {
        std::string s;
        if (!Unquote(t.val, s)) Raise("invalid syntax");
        return Make<StringNode>(t.pos, tree_, t.val, std::move(s));
      }
      default: break;
    }
    Backup();
    return nullptr;
  }

  // Gives a complex constant without imaginary part its real forms as well: "3+0i" is also float,
  // int and uint 3, while "1+2i" stays complex. The range checks must come before the casts, since
  // converting an out-of-range double to an integer is undefined in C++.
  static void SimplifyComplex(NumberNode* n) {
    n->is_float = n->im == 0;
    if (n->is_float) {
      n->f64 = n->re;
      n->is_int = FloatIsInt64(n->f64);
      if (n->is_int) n->i64 = static_cast<int64_t>(n->f64);
      n->is_uint = FloatIsUint64(n->f64);
      if (n->is_uint) n->u64 = static_cast<uint64_t>(n->f64);
    }
  }

  // Records every numeric kind the literal fits, leaving the choice for later. "-3" is int and
  // float, "1e3" is int, uint and float 1000, "1.5" is float alone.
  NumberNode* NewNumber(const Item& t) {
    NumberNode* n = Make<NumberNode>(t.pos, tree_, t.val);
    std::string_view text = t.val;
    if (t.typ == ItemType::kCharConstant) {
      char32_t r = 0;
      std::string_view tail;
      if (!UnquoteChar(text.substr(1), '\'', r, tail)) Raise("invalid syntax");
      // Exactly one character may stand between the quotes. For 'ab' the remainder after decoding
      // is b' and not the lone closing quote, so it is refused.
      if (tail != "'") Raise("malformed character constant: ", text);
      n->i64 = static_cast<int64_t>(r);
      n->is_int = true;
      n->u64 = static_cast<uint64_t>(r);
      n->is_uint = true;
      n->f64 = static_cast<double>(r);
      n->is_float = true;
      return n;
    }
    if (t.typ == ItemType::kComplex) {
      if (!ParseComplex(text, n->re, n->im)) Raise("expected integer");
      n->is_complex = true;
      SimplifyComplex(n);
      return n;
    }
    if (!text.empty() && text.back() == 'i') {
      const strconv::ParsedFloat f = strconv::ParseFloat(text.substr(0, text.size() - 1));
      if (f.status == strconv::NumStatus::kOk) {
        n->is_complex = true;
        n->re = 0;
        n->im = f.value;
        SimplifyComplex(n);
        return n;
      }
    }
    // Go's parse keeps only the values that parsed without an error.
    const strconv::ParsedUint pu = strconv::ParseUint(text, 0);
    const uint64_t u = pu.status == strconv::NumStatus::kOk ? pu.value : 0;
    if (pu.status == strconv::NumStatus::kOk) {
      n->is_uint = true;
      n->u64 = u;
    }
    const strconv::ParsedInt pi = strconv::ParseInt(text, 0);
    if (pi.status == strconv::NumStatus::kOk) {
      const int64_t i = pi.value;
      n->is_int = true;
      n->i64 = i;
      // "-0" is no valid unsigned literal but parses as int 0, so the unsigned form is added here;
      // u is 0 in that case.
      if (i == 0) {
        n->is_uint = true;
        n->u64 = u;
      }
    }
    if (n->is_int) {
      n->is_float = true;
      n->f64 = static_cast<double>(n->i64);
    } else if (n->is_uint) {
      n->is_float = true;
      n->f64 = static_cast<double>(n->u64);
    } else {
      const strconv::ParsedFloat pf = strconv::ParseFloat(text);
      if (pf.status == strconv::NumStatus::kOk) {
        const double f = pf.value;
        // Digits alone that fit neither integer type still parse as a float. 99999999999999999999
        // is reported as an overflow instead of silently losing precision.
        if (text.find_first_of(".eEpP") == std::string_view::npos) {
          Raise("integer overflow: ", Quoted{text});
        }
        n->is_float = true;
        n->f64 = f;
        if (FloatIsInt64(f)) {
          n->is_int = true;
          n->i64 = static_cast<int64_t>(f);
        }
        if (FloatIsUint64(f)) {
          n->is_uint = true;
          n->u64 = static_cast<uint64_t>(f);
        }
      }
    }
    if (!n->is_int && !n->is_uint && !n->is_float) Raise("illegal number syntax: ", Quoted{text});
    return n;
  }

  Program& prog_;
  const FuncMap& funcs_;
  Items& lex_;
  Tree* tree_;
  // Shared by reference with nested parsers, so that blocks inside blocks count towards one limit.
  int& depth_;
  // Pushed-back tokens, the next one at the highest index in use. token_[0] also supplies the line
  // for error messages, even when nothing is pushed back.
  Item token_[3];
  int peek_count_ = 0;
  // Names in scope, innermost last, starting with "$". A name may appear more than once when it is
  // declared again.
  std::vector<std::string_view> vars_;
  int action_line_ = 0;
  int range_depth_ = 0;
};

}  // namespace

// Nothing is rolled back on failure: prog keeps the nodes, trees and template entries made before
// the error. Exceptions other than ParseError pass through to the caller.
Error ParseProgram(Program& prog) {
  const FuncMap& funcs = prog.funcs;
  // A function named break or continue in prog.funcs clears the matching flag, which Lex needs
  // before it splits the text into tokens.
  bool break_ok = funcs.Find("break") == nullptr;
  bool continue_ok = funcs.Find("continue") == nullptr;
  prog.var_names.assign(1, "$");
  try {
    Items lex;
    Lex(prog.text, break_ok, continue_ok, lex);
    auto top = std::make_unique<Tree>();
    top->name = prog.name;
    top->parse_name = prog.name;
    // The tree views the text instead of copying it, so the characters of prog.text must stay in
    // place for as long as the trees are used.
    top->text = prog.text;
    Tree* raw = top.get();
    prog.trees.push_back(std::move(top));
    int depth = 0;
    TreeParser parser(prog, funcs, lex, raw, depth);
    parser.ParseTop();
  } catch (const ParseError& e) {
    return Error(e.message);
  }
  return Error();
}

}  // namespace platform::text_template::internal
