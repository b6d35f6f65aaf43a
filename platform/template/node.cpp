// Go's parse.Node String() forms, which execution errors quote, and the
// values of number constants.

#include "platform/template/node.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/base/quote.h"
#include "platform/base/strconv.h"

namespace platform::text_template::internal {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Each name gets a leading dot, so the same output serves a bare ".A.B" and the tail of "$x.A" or
// "(...).A".
void WriteFields(std::string& out, const std::vector<FieldRef>& fields) {
  for (const FieldRef& f : fields) {
    out.push_back('.');
    out += f.name;
  }
}

// Writes neither braces nor parentheses; which of them a pipeline needs depends on where it
// stands, so the callers add them.
void WritePipe(std::string& out, const PipeNode* p) {
  if (!p->decl.empty()) {
    for (size_t i = 0; i < p->decl.size(); ++i) {
      if (i > 0) out += ", ";
      WriteNode(out, p->decl[i]);
    }
    out += " := ";
  }
  for (size_t i = 0; i < p->cmds.size(); ++i) {
    if (i > 0) out += " | ";
    WriteNode(out, p->cmds[i]);
  }
}

void WriteList(std::string& out, const ListNode* l) {
  for (const Node* n : l->nodes) WriteNode(out, n);
}

}  // namespace

// Rebuilds the source from the tree, recursing into children and appending to out. Spacing,
// comments and trim markers of the original text are not reproduced. The casts rely on type
// matching the concrete struct, so a new node type needs its own case here.
void WriteNode(std::string& out, const Node* n) {
  switch (n->type) {
    case NodeType::kText: out += static_cast<const TextNode*>(n)->text; return;
    case NodeType::kAction:
      out += "{{";
      WritePipe(out, static_cast<const ActionNode*>(n)->pipe);
      out += "}}";
      return;
    case NodeType::kBool: out += static_cast<const BoolNode*>(n)->value ? "true" : "false"; return;
    case NodeType::kChain: {
      auto* c = static_cast<const ChainNode*>(n);
      // Without the parentheses "(.A | f).B" would come out as ".A | f.B", where the field seems
      // to belong to f.
      if (c->node->type == NodeType::kPipe) {
        out.push_back('(');
        WriteNode(out, c->node);
        out.push_back(')');
      } else {
        WriteNode(out, c->node);
      }
      WriteFields(out, c->fields);
      return;
    }
    case NodeType::kCommand: {
      auto* c = static_cast<const CommandNode*>(n);
      for (size_t i = 0; i < c->args.size(); ++i) {
        if (i > 0) out.push_back(' ');
        // A pipeline used as an argument needs its parentheses back, or "f (g 1) 2" would read as
        // one call with four words.
        if (c->args[i]->type == NodeType::kPipe) {
          out.push_back('(');
          WriteNode(out, c->args[i]);
          out.push_back(')');
        } else {
          WriteNode(out, c->args[i]);
        }
      }
      return;
    }
    case NodeType::kDot: out.push_back('.'); return;
    case NodeType::kElse: out += "{{else}}"; return;
    case NodeType::kEnd: out += "{{end}}"; return;
    case NodeType::kField: WriteFields(out, static_cast<const FieldNode*>(n)->fields); return;
    case NodeType::kIdentifier: out += static_cast<const IdentifierNode*>(n)->name; return;
    case NodeType::kList: WriteList(out, static_cast<const ListNode*>(n)); return;
    case NodeType::kNil: out += "nil"; return;
    case NodeType::kNumber: out += static_cast<const NumberNode*>(n)->text; return;
    case NodeType::kPipe: WritePipe(out, static_cast<const PipeNode*>(n)); return;
    case NodeType::kString: out += static_cast<const StringNode*>(n)->quoted; return;
    case NodeType::kIf:
    case NodeType::kRange:
    case NodeType::kWith: {
      auto* b = static_cast<const BranchNode*>(n);
      out += n->type == NodeType::kIf ? "{{if " : n->type == NodeType::kRange ? "{{range " : "{{with ";
      WritePipe(out, b->pipe);
      out += "}}";
      WriteList(out, b->list);
      // Null means there was no else; a list that is present but empty still prints {{else}}.
      if (b->else_list != nullptr) {
        out += "{{else}}";
        WriteList(out, b->else_list);
      }
      out += "{{end}}";
      return;
    }
    case NodeType::kTemplate: {
      auto* t = static_cast<const TemplateNode*>(n);
      out += "{{template ";
      // Unlike StringNode, which keeps its quoted form, this node holds only the plain name, so
      // the quotes are added here.
      AppendQuote(out, t->name);
      if (t->pipe != nullptr) {
        out.push_back(' ');
        WritePipe(out, t->pipe);
      }
      out += "}}";
      return;
    }
    case NodeType::kVariable: {
      auto* v = static_cast<const VariableNode*>(n);
      out += v->name;
      WriteFields(out, v->fields);
      return;
    }
    case NodeType::kBreak: out += "{{break}}"; return;
    case NodeType::kContinue: out += "{{continue}}"; return;
  }
}

std::string NodeString(const Node* n) {
  std::string s;
  WriteNode(s, n);
  return s;
}

std::string NodeLocation(const Node* n) {
  const Tree* t = n->tree;
  std::string_view text = t->text.substr(0, static_cast<size_t>(n->pos));
  size_t nl = text.rfind('\n');
  size_t col = nl == std::string_view::npos ? text.size() : text.size() - (nl + 1);
  auto line = 1 + std::count(text.begin(), text.end(), '\n');
  return t->parse_name + ":" + std::to_string(line) + ":" + std::to_string(col);
}

// ---------------------------------------------------------------- numbers

bool ParseComplex(std::string_view s, double& re, double& im) {
  // Split where the lexer's second number starts: after the first number.
  size_t i = 0;
  // Follows the same steps as the lexer's ScanNumber and has to stay in line with it. Searching
  // for a sign isn't enough: in "1e+2+3i" the first plus belongs to the exponent.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string_view digits = "0123456789_";
  if (i < s.size() && s[i] == '0') {
    ++i;
    if (i < s.size() && LowerAscii(s[i]) == 'x') {
      digits = "0123456789abcdefABCDEF_";
      ++i;
    } else if (i < s.size() && LowerAscii(s[i]) == 'o') {
      digits = "01234567_";
      ++i;
    } else if (i < s.size() && LowerAscii(s[i]) == 'b') {
      digits = "01_";
      ++i;
    }
  }
  auto run = [&](std::string_view set) {
    while (i < s.size() && set.find(s[i]) != std::string_view::npos) ++i;
  };
  run(digits);
  if (i < s.size() && s[i] == '.') {
    ++i;
    run(digits);
  }
  // As in the lexer, 11 characters mean decimal digits and 23 mean hexadecimal ones.
  if (digits.size() == 11 && i < s.size() && LowerAscii(s[i]) == 'e') {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    run("0123456789_");
  }
  if (digits.size() == 23 && i < s.size() && LowerAscii(s[i]) == 'p') {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    run("0123456789_");
  }
  // In "-1.5e3-0x1p2i" i is now 6, on the second minus. That sign stays with the imaginary part
  // and the final 'i' is cut off, giving -1500 and -4.
  if (i >= s.size() || (s[i] != '+' && s[i] != '-') || s.back() != 'i') return false;
  const strconv::ParsedFloat r = strconv::ParseFloat(s.substr(0, i));
  const strconv::ParsedFloat m = strconv::ParseFloat(s.substr(i, s.size() - i - 1));
  // re and im are written only when both parts parse, so the caller's values survive a failure.
  if (r.status != strconv::NumStatus::kOk || m.status != strconv::NumStatus::kOk) return false;
  re = r.value;
  im = m.value;
  return true;
}

bool FloatIsInt64(double f) {
  // The lower bound, -2^63, fits in an int64_t, but 2^63 does not, hence >= and <. NaN fails the
  // comparisons and infinities fall outside the range.
  return f >= -9223372036854775808.0 && f < 9223372036854775808.0 && std::trunc(f) == f;
}

// The bound of -1 lets fractions such as -0.5 through, but those fail the trunc test, so negative
// zero is the only value with a minus sign that passes. The upper bound, 2^64, is itself excluded.
bool FloatIsUint64(double f) { return f > -1.0 && f < 18446744073709551616.0 && std::trunc(f) == f; }

}  // namespace platform::text_template::internal
