#include "platform/shell/split.h"

#include <string>

#include "platform/base/utf8.h"

namespace platform::shell {

namespace {

enum class CharClass { kBlank, kWord, kSingleQuote, kDoubleQuote, kBackslash, kComment, kOther };

CharClass Classify(char c) {
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return CharClass::kBlank;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return CharClass::kWord;
  if (std::string_view("._-,/@$*()+=><:;&^%~|!?[]{}").find(c) != std::string_view::npos) {
    return CharClass::kWord;
  }
  switch (c) {
    case '\'': return CharClass::kSingleQuote;
    case '"': return CharClass::kDoubleQuote;
    case '\\': return CharClass::kBackslash;
    case '#': return CharClass::kComment;
    default: return CharClass::kOther;
  }
}

Error UnclosedQuote() { return Error("EOF found when expecting closing quote."); }
Error EscapeAtEnd() { return Error("EOF found after escape character"); }

// rest begins with a character of no accepted class; an invalid UTF-8 byte
// counts as U+FFFD.
Error Unexpected(std::string_view rest) {
  const uint32_t code = utf8::DecodeRune(rest).rune;
  return Error("Unexpected character with code point " + std::to_string(code));
}

// Splits one line; the position moves forward through it.
class Splitter {
 public:
  explicit Splitter(std::string_view line) : line_(line) {}

  Result<std::vector<std::string>> Run() {
    while (pos_ < line_.size()) {
      const char c = line_[pos_];
      Error err;
      switch (Classify(c)) {
        case CharClass::kBlank:
          EndWord();
          ++pos_;
          break;
        case CharClass::kComment:
          if (in_word_) {
            Append(1);
          } else {
            SkipComment();
          }
          break;
        case CharClass::kWord: Append(1); break;
        case CharClass::kSingleQuote: err = SingleQuoted(); break;
        case CharClass::kDoubleQuote: err = DoubleQuoted(); break;
        case CharClass::kBackslash: err = Escaped(); break;
        case CharClass::kOther: err = Unexpected(line_.substr(pos_)); break;
      }
      if (err.Failed()) return Fail(err);
    }
    EndWord();
    return std::move(words_);
  }

 private:
  // Adds the next n bytes of the line to the current word.
  void Append(size_t n) {
    word_.append(line_.substr(pos_, n));
    pos_ += n;
    in_word_ = true;
  }

  void EndWord() {
    if (in_word_) words_.push_back(std::move(word_));
    word_.clear();
    in_word_ = false;
  }

  // Leaves the line feed, if any, to end the comment as a blank.
  void SkipComment() {
    const size_t end = line_.find('\n', pos_);
    pos_ = end == std::string_view::npos ? line_.size() : end;
  }

  Error SingleQuoted() {
    const size_t close = line_.find('\'', pos_ + 1);
    if (close == std::string_view::npos) return UnclosedQuote();
    ++pos_;
    Append(close - pos_);  // an empty pair still makes a word
    ++pos_;
    return Error();
  }

  Error DoubleQuoted() {
    ++pos_;
    in_word_ = true;
    while (pos_ < line_.size()) {
      const char c = line_[pos_];
      if (c == '"') {
        ++pos_;
        return Error();
      }
      if (c == '\\') {
        if (Error err = Escaped(); err.Failed()) return err;
      } else {
        Append(1);
      }
    }
    return UnclosedQuote();
  }

  // pos_ is at a backslash: the character after it joins the word.
  Error Escaped() {
    ++pos_;
    if (pos_ == line_.size()) return EscapeAtEnd();
    if (Classify(line_[pos_]) == CharClass::kOther) return Unexpected(line_.substr(pos_));
    Append(1);
    return Error();
  }

  std::string_view line_;
  size_t pos_ = 0;
  std::vector<std::string> words_;
  std::string word_;
  bool in_word_ = false;
};

}  // namespace

Result<std::vector<std::string>> Split(std::string_view line) { return Splitter(line).Run(); }

}  // namespace platform::shell
