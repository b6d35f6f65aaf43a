// The lexer with the behaviour of Go 1.19's text/template/parse lex.go: the
// same items, positions and error texts.

#include "platform/template/lex.h"

#include <algorithm>
#include <string>

#include "platform/base/quote.h"
#include "platform/base/utf8.h"
#include "platform/template/fmt.h"
#include "platform/template/message.h"

namespace platform::text_template::internal {
namespace {

constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
// Negative, so it can't be mistaken for a rune, not even for a NUL byte in the template.
constexpr int kEof = -1;

bool IsSpace(int r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }

bool IsAlphaNumeric(int r) {
  // kEof has to be turned away here: cast to char32_t below, it would become a huge code point.
  if (r < 0) return false;
  if (r < 0x80) {
    return r == '_' || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
  }
  return utf8::IsLetter(static_cast<char32_t>(r)) || utf8::IsDigit(static_cast<char32_t>(r));
}

// The space is part of the marker: "{{- 3}}" trims, while "{{-3}}" holds the number -3. Both
// markers are therefore two bytes long, which is the 2 that the states skip.
bool HasLeftTrimMarker(std::string_view s) { return s.size() >= 2 && s[0] == '-' && IsSpace(s[1]); }
bool HasRightTrimMarker(std::string_view s) { return s.size() >= 2 && IsSpace(s[0]) && s[1] == '-'; }

// Counts the whitespace at the end of s, which LexText leaves out before a trimming left
// delimiter. The result is s.size() when s is all whitespace.
size_t RightTrimLength(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsSpace(s[n - 1])) --n;
  return s.size() - n;
}
size_t LeftTrimLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsSpace(s[n])) ++n;
  return n;
}

// Gives kError for a word that is no keyword. kError sorts before kKeyword in ItemType, so
// LexIdentifier separates the two cases with one comparison.
ItemType Keyword(std::string_view w) {
  if (w == ".") return ItemType::kDot;
  if (w == "block") return ItemType::kBlock;
  if (w == "break") return ItemType::kBreak;
  if (w == "continue") return ItemType::kContinue;
  if (w == "define") return ItemType::kDefine;
  if (w == "else") return ItemType::kElse;
  if (w == "end") return ItemType::kEnd;
  if (w == "if") return ItemType::kIf;
  if (w == "range") return ItemType::kRange;
  if (w == "nil") return ItemType::kNil;
  if (w == "template") return ItemType::kTemplate;
  if (w == "with") return ItemType::kWith;
  return ItemType::kError;
}

// Scans the whole input into items up front (the parser reads them in
// order; Go's lexer runs concurrently but produces the same sequence).
class Lexer {
 public:
  Lexer(std::string_view input, bool break_ok, bool continue_ok, Items& out)
      : input_(input), break_ok_(break_ok), continue_ok_(continue_ok), items_(out.items), error_(out.error) {
    // The newline offsets must be complete before Run, because Emit and Errorf ask LineOf for the
    // line of their item. Collected left to right, they are already sorted for its binary search.
    for (size_t i = 0; i < input.size(); ++i) {
      if (input[i] == '\n') newlines_.push_back(static_cast<int>(i));
    }
    Run();
  }

  int LineOf(int pos) const {
    return 1 +
           static_cast<int>(std::lower_bound(newlines_.begin(), newlines_.end(), pos) - newlines_.begin());
  }

 private:
  // A state names the function that Step runs next, and that function returns the state to follow.
  // kText and kInsideAction are the hubs: a left delimiter leads from text into an action, tokens
  // return to kInsideAction, and a right delimiter leads back to text.
  enum class State : uint8_t {
    kText,
    kLeftDelim,
    kComment,
    kRightDelim,
    kInsideAction,
    kSpace,
    kIdentifier,
    kField,
    kVariable,
    kChar,
    kNumber,
    kQuote,
    kRawQuote,
    kStop
  };

  // Stops when LexText reaches the end of the input or Errorf records an error, so the last item
  // is kEOF or kError.
  void Run() {
    State s = State::kText;
    while (s != State::kStop) s = Step(s);
  }

  // Returns the rune at pos_ and steps over it, leaving its byte width in width_ for Backup. At
  // the end of the input the width is 0, so Backup then does nothing and further reads keep giving
  // kEof.
  int NextRune() {
    if (pos_ >= input_.size()) {
      width_ = 0;
      return kEof;
    }
    auto c = static_cast<unsigned char>(input_[pos_]);
    if (c < 0x80) {
      width_ = 1;
      ++pos_;
      return c;
    }
    utf8::Decoded d = utf8::DecodeRune(input_.substr(pos_));
    width_ = static_cast<size_t>(d.size);
    pos_ += width_;
    return static_cast<int>(d.rune);
  }
  // Undoes the latest NextRune. width_ isn't cleared, and Peek, Accept and AtTerminator overwrite
  // it, so after one of those this steps back by the width of the rune they looked at.
  void Backup() { pos_ -= width_; }
  int Peek() {
    int r = NextRune();
    Backup();
    return r;
  }
  bool Accept(std::string_view valid) {
    int r = NextRune();
    // The ASCII test must precede the cast to char, which drops the high bits: U+0130 would turn
    // into 0x30 and pass as the digit 0.
    if (r >= 0 && r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) return true;
    Backup();
    return false;
  }
  void AcceptRun(std::string_view valid) {
    while (Accept(valid)) {
    }
  }
  // Makes an item of the bytes from start_ up to pos_ and begins the next one at pos_. The value
  // is a view into the input, so the input must outlive the items.
  void Emit(ItemType t) {
    items_.push_back(Item{t, static_cast<int>(start_), input_.substr(start_, pos_ - start_),
                          LineOf(static_cast<int>(start_))});
    start_ = pos_;
  }
  void Ignore() { start_ = pos_; }
  template <typename... A>
  State Raise(const A&... parts) {
    std::string msg;
    (AppendPart(msg, parts), ...);
    return Errorf(std::move(msg));
  }
  State Errorf(std::string msg) {
    // The item's value is a view of error_, which lives in the caller's Items, so the message must
    // be stored there before the item is built and stay unchanged afterwards.
    error_ = std::move(msg);
    items_.push_back(
        Item{ItemType::kError, static_cast<int>(start_), error_, LineOf(static_cast<int>(start_))});
    return State::kStop;
  }
  std::string_view Rest() const { return input_.substr(std::min(pos_, input_.size())); }

  // Recognizes both "}}" and " -}}" without moving pos_. When trim comes back true, the caller
  // still has to step over the two marker bytes.
  bool AtRightDelim(bool& trim) const {
    std::string_view rest = Rest();
    if (HasRightTrimMarker(rest) && rest.substr(2).starts_with(kRightDelim)) {
      trim = true;
      return true;
    }
    trim = false;
    return rest.starts_with(kRightDelim);
  }
  // Tells whether a word may end at pos_, which makes ".A+1" an error instead of two items. It
  // consumes nothing but does change width_.
  bool AtTerminator() {
    int r = Peek();
    if (IsSpace(r)) return true;
    switch (r) {
      case kEof:
      case '.':
      case ',':
      case '|':
      case ':':
      case ')':
      case '(': return true;
      default: break;
    }
    return Rest().starts_with(kRightDelim);
  }

  State Step(State s) {
    switch (s) {
      case State::kText: return LexText();
      case State::kLeftDelim: return LexLeftDelim();
      case State::kComment: return LexComment();
      case State::kRightDelim: return LexRightDelim();
      case State::kInsideAction: return LexInsideAction();
      case State::kSpace: return LexSpace();
      case State::kIdentifier: return LexIdentifier();
      case State::kField: return LexFieldOrVariable(ItemType::kField);
      case State::kVariable:
        if (AtTerminator()) {
          Emit(ItemType::kVariable);
          return State::kInsideAction;
        }
        return LexFieldOrVariable(ItemType::kVariable);
      case State::kChar: return LexQuote('\'', ItemType::kCharConstant, "unterminated character constant");
      case State::kNumber: return LexNumber();
      case State::kQuote: return LexQuote('"', ItemType::kString, "unterminated quoted string");
      case State::kRawQuote: return LexRawQuote();
      case State::kStop: break;
    }
    return State::kStop;
  }

  State LexText() {
    size_t x = Rest().find(kLeftDelim);
    if (x != std::string_view::npos) {
      pos_ += x;
      size_t trim = 0;
      if (HasLeftTrimMarker(input_.substr(pos_ + kLeftDelim.size()))) {
        trim = RightTrimLength(input_.substr(start_, pos_ - start_));
      }
      // For "x  {{- .A}}" pos_ is 3 and trim is 2: the item is "x", and pos_ then returns to 3 so
      // that the next state starts on the delimiter. Text that is all whitespace leaves nothing to
      // emit.
      pos_ -= trim;
      if (pos_ > start_) Emit(ItemType::kText);
      pos_ += trim;
      Ignore();
      return State::kLeftDelim;
    }
    pos_ = input_.size();
    if (pos_ > start_) Emit(ItemType::kText);
    // The end of the input is accepted only here, in plain text; reached inside an action or a
    // comment, it ends in an error item.
    Emit(ItemType::kEOF);
    return State::kStop;
  }

  State LexLeftDelim() {
    pos_ += kLeftDelim.size();
    bool trim = HasLeftTrimMarker(Rest());
    size_t after = trim ? 2 : 0;
    if (input_.substr(pos_ + after).starts_with(kLeftComment)) {
      // A comment yields no item, not even for its delimiters, so the text before and after it can
      // arrive as two kText items in a row.
      pos_ += after;
      Ignore();
      return State::kComment;
    }
    // Emitted before the trim marker is skipped, so the item holds just "{{" and Ignore drops the
    // marker.
    Emit(ItemType::kLeftDelim);
    pos_ += after;
    Ignore();
    paren_depth_ = 0;
    return State::kInsideAction;
  }

  State LexComment() {
    pos_ += kLeftComment.size();
    size_t i = Rest().find(kRightComment);
    if (i == std::string_view::npos) return Raise("unclosed comment");
    pos_ += i + kRightComment.size();
    bool trim = false;
    if (!AtRightDelim(trim)) return Raise("comment ends before closing delimiter");
    if (trim) pos_ += 2;
    pos_ += kRightDelim.size();
    if (trim) pos_ += LeftTrimLength(Rest());
    Ignore();
    return State::kText;
  }

  State LexRightDelim() {
    bool trim = HasRightTrimMarker(Rest());
    if (trim) {
      // The marker is dropped before the item is made, which leaves just "}}" in it. The
      // whitespace after the delimiter can be skipped only once the item is out.
      pos_ += 2;
      Ignore();
    }
    pos_ += kRightDelim.size();
    Emit(ItemType::kRightDelim);
    if (trim) {
      pos_ += LeftTrimLength(Rest());
      Ignore();
    }
    return State::kText;
  }

  State LexInsideAction() {
    bool trim = false;
    // Must come before the space test, because " -}}" begins with a space. This is also where a
    // parenthesis left open at the end of the action is caught.
    if (AtRightDelim(trim)) {
      if (paren_depth_ == 0) return State::kRightDelim;
      return Raise("unclosed left paren");
    }
    int r = NextRune();
    if (r == kEof) return Raise("unclosed action");
    if (IsSpace(r)) {
      Backup();
      return State::kSpace;
    }
    switch (r) {
      case '=': Emit(ItemType::kAssign); return State::kInsideAction;
      case ':':
        if (NextRune() != '=') return Raise("expected :=");
        Emit(ItemType::kDeclare);
        return State::kInsideAction;
      case '|': Emit(ItemType::kPipe); return State::kInsideAction;
      case '"': return State::kQuote;
      case '`': return State::kRawQuote;
      case '$': return State::kVariable;
      case '\'': return State::kChar;
      case '.':
        // A digit after the dot means a number such as ".5"; otherwise it is a field or the lone
        // dot. The number case backs up because ScanNumber reads the dot itself.
        if (pos_ < input_.size()) {
          char c = input_[pos_];
          if (c < '0' || c > '9') return State::kField;
        }
        Backup();
        return State::kNumber;
      case '(':
        Emit(ItemType::kLeftParen);
        ++paren_depth_;
        return State::kInsideAction;
      case ')':
        Emit(ItemType::kRightParen);
        --paren_depth_;
        if (paren_depth_ < 0)
          return Raise("unexpected right paren ", FormatUnicodeSharp(static_cast<char32_t>(r)));
        return State::kInsideAction;
      default: break;
    }
    if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
      Backup();
      return State::kNumber;
    }
    if (IsAlphaNumeric(r)) {
      Backup();
      return State::kIdentifier;
    }
    if (r < 0x80 && r >= 0x20 && r < 0x7F) {
      Emit(ItemType::kChar);
      return State::kInsideAction;
    }
    return Raise("unrecognized character in action: ", FormatUnicodeSharp(static_cast<char32_t>(r)));
  }

  State LexSpace() {
    int spaces = 0;
    while (IsSpace(Peek())) {
      NextRune();
      ++spaces;
    }
    // This state is entered on a space, so at least one was read and pos_ - 1 is the last of them.
    std::string_view from_last = input_.substr(pos_ - 1);
    if (HasRightTrimMarker(from_last) && from_last.substr(2).starts_with(kRightDelim)) {
      // The last Peek left width_ at 1 for the minus, which is also the width of the space, so
      // this lands on the space. In ".A  -}}" the first space becomes an item and " -}}" remains
      // for the right delimiter.
      Backup();  // before the space
      if (spaces == 1) return State::kRightDelim;
    }
    Emit(ItemType::kSpace);
    return State::kInsideAction;
  }

  State LexIdentifier() {
    for (;;) {
      int r = NextRune();
      if (IsAlphaNumeric(r)) continue;
      Backup();
      std::string_view word = input_.substr(start_, pos_ - start_);
      if (!AtTerminator()) return Raise("bad character ", FormatUnicodeSharp(static_cast<char32_t>(r)));
      ItemType k = Keyword(word);
      if (k > ItemType::kKeyword) {
        if ((k == ItemType::kBreak && !break_ok_) || (k == ItemType::kContinue && !continue_ok_)) {
          Emit(ItemType::kIdentifier);
        } else {
          Emit(k);
        }
      } else if (word == "true" || word == "false") {
        Emit(ItemType::kBool);
      } else {
        Emit(ItemType::kIdentifier);
      }
      return State::kInsideAction;
    }
  }

  // Entered with the '.' or '$' already read. A dot also ends a word, so ".A.B" gives the two
  // items ".A" and ".B", and "$x.A" gives "$x" and ".A".
  State LexFieldOrVariable(ItemType typ) {
    if (AtTerminator()) {
      Emit(typ == ItemType::kVariable ? ItemType::kVariable : ItemType::kDot);
      return State::kInsideAction;
    }
    int r;
    for (;;) {
      r = NextRune();
      if (!IsAlphaNumeric(r)) {
        Backup();
        break;
      }
    }
    if (!AtTerminator()) return Raise("bad character ", FormatUnicodeSharp(static_cast<char32_t>(r)));
    Emit(typ);
    return State::kInsideAction;
  }

  // Finds where a number ends without checking that it has a value: "0x" alone passes. It fails
  // only when a letter, digit or underscore follows directly.
  bool ScanNumber() {
    Accept("+-");
    std::string_view digits = "0123456789_";
    if (Accept("0")) {
      if (Accept("xX")) {
        digits = "0123456789abcdefABCDEF_";
      } else if (Accept("oO")) {
        digits = "01234567_";
      } else if (Accept("bB")) {
        digits = "01_";
      }
    }
    AcceptRun(digits);
    if (Accept(".")) AcceptRun(digits);
    // The size of the digit set tells the base: 11 is decimal and 23 is hexadecimal. In
    // hexadecimal 'e' is a digit, so the exponent is marked by 'p'.
    if (digits.size() == 11 && Accept("eE")) {
      Accept("+-");
      AcceptRun("0123456789_");
    }
    if (digits.size() == 23 && Accept("pP")) {
      Accept("+-");
      AcceptRun("0123456789_");
    }
    Accept("i");
    if (IsAlphaNumeric(Peek())) {
      // Takes in the offending rune so that the error quotes it: "3k", not "3".
      NextRune();
      return false;
    }
    return true;
  }

  State LexNumber() {
    if (!ScanNumber()) return Raise("bad number syntax: ", Quoted{input_.substr(start_, pos_ - start_)});
    int sign = Peek();
    if (sign == '+' || sign == '-') {
      // start_ hasn't moved since the first number, so "1+2i" becomes one item. "1+2" fails here
      // because the second part must be imaginary.
      if (!ScanNumber() || input_[pos_ - 1] != 'i') {
        return Raise("bad number syntax: ", Quoted{input_.substr(start_, pos_ - start_)});
      }
      Emit(ItemType::kComplex);
    } else {
      Emit(ItemType::kNumber);
    }
    return State::kInsideAction;
  }

  // A quoted literal up to its closing quote: a character constant (') or an
  // interpreted string ("); a backslash escapes any character but a newline.
  State LexQuote(int quote, ItemType type, std::string_view unterminated) {
    for (;;) {
      int r = NextRune();
      if (r == '\\') {
        // Consuming the escaped rune unseen keeps \" from ending the literal. The item keeps its
        // quotes and backslashes as written.
        int e = NextRune();
        if (e != kEof && e != '\n') continue;
        return Raise(unterminated);
      }
      if (r == kEof || r == '\n') return Raise(unterminated);
      if (r == quote) break;
    }
    Emit(type);
    return State::kInsideAction;
  }

  State LexRawQuote() {
    for (;;) {
      int r = NextRune();
      if (r == kEof) return Raise("unterminated raw quoted string");
      if (r == '`') break;
    }
    Emit(ItemType::kRawString);
    return State::kInsideAction;
  }

  std::string_view input_;
  bool break_ok_, continue_ok_;
  std::vector<int> newlines_;
  std::vector<Item>& items_;
  std::string& error_;
  // The item being built is the range from start_ to pos_; width_ is the size of the rune last
  // read.
  size_t pos_ = 0, start_ = 0, width_ = 0;
  int paren_depth_ = 0;
};

}  // namespace

void Lex(std::string_view input, bool break_ok, bool continue_ok, Items& out) {
  Lexer lex(input, break_ok, continue_ok, out);
}

std::string ItemString(const Item& i) {
  if (i.typ == ItemType::kEOF) return "EOF";
  if (i.typ == ItemType::kError) return std::string(i.val);
  // kDot sorts among the keywords too, so a lone dot is shown as <.>.
  if (i.typ > ItemType::kKeyword) {
    std::string s(1, '<');
    s.append(i.val).push_back('>');
    return s;
  }
  // The limit counts runes, not bytes, so the cut below can't fall inside a multi-byte character.
  if (utf8::RuneCount(i.val) > 10) {
    // Go's %.10q: the first ten runes, quoted.
    std::string_view s = i.val;
    size_t n = 0;
    for (int k = 0; k < 10; ++k) n += static_cast<size_t>(utf8::DecodeRune(s.substr(n)).size);
    return Quote(s.substr(0, n)) + "...";
  }
  return Quote(i.val);
}

}  // namespace platform::text_template::internal
