#pragma once

// The lexer (Go's text/template/parse lex.go): a template's text into items.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text_template::internal {

enum class ItemType : uint8_t {
  kError,
  kBool,
  kChar,
  kCharConstant,
  kComplex,
  kAssign,
  kDeclare,
  kEOF,
  kField,
  kIdentifier,
  kLeftDelim,
  kLeftParen,
  kNumber,
  kPipe,
  kRawString,
  kRightDelim,
  kRightParen,
  kSpace,
  kString,
  kText,
  kVariable,
  kKeyword,  // keywords follow
  kBlock,
  kBreak,
  kContinue,
  kDot,
  kDefine,
  kElse,
  kEnd,
  kIf,
  kNil,
  kRange,
  kTemplate,
  kWith,
};

struct Item {
  ItemType typ = ItemType::kError;
  int pos = 0;
  std::string_view val;
  int line = 0;
};

// The items of a text in order, as the parser reads them.
struct Items {
  std::vector<Item> items;
  std::string error;  // the text of the error item, if any: its val points here
  size_t next = 0;

  Item Next() {
    if (next < items.size()) return items[next++];
    return Item{};  // after the end: Go's closed channel gives a zero item
  }
};

// Scans input into out: the items up to EOF or up to the first error. With
// break_ok or continue_ok false, that keyword is an identifier (a function
// of the caller's has its name).
void Lex(std::string_view input, bool break_ok, bool continue_ok, Items& out);

// Go's item.String(), as parse errors quote items: EOF, the error text, a
// keyword in angle brackets, or the quoted text (its first ten runes).
std::string ItemString(const Item& i);

}  // namespace platform::text_template::internal
