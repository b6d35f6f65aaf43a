// libFuzzer target: splits the input as a command line. The words of a line
// that splits, each put back in single quotes, split again into the same
// words; a line of plain word characters and blanks splits at the blanks;
// a line that does not split fails with one of the splitter's messages.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/split.h"

namespace {

// 'word', with each ' written as '\''.
std::string SingleQuoted(std::string_view word) {
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') {
      out += R"('\'')";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The words between blanks, when the line holds only blanks and characters
// that stand for themselves in a word ('#' only inside a word).
bool PlainWords(std::string_view line, std::vector<std::string>& words) {
  constexpr std::string_view kWordPunctuation = "._-,/@$*()+=><:;&^%~|!?[]{}";
  std::string word;
  for (const char c : line) {
    if (IsBlank(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kWordPunctuation.find(c) != std::string_view::npos || (c == '#' && !word.empty())) {
      word += c;
    } else {
      return false;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(bytes), size);
  platform::Result<std::vector<std::string>> words = platform::shell::Split(line);
  if (!words.has_value()) {
    const std::string& message = words.error().Message();
    if (message != "EOF found when expecting closing quote." &&
        message != "EOF found after escape character" &&
        !message.starts_with("Unexpected character with code point ")) {
      abort();
    }
    return 0;
  }
  std::string quoted;
  for (const std::string& word : *words) quoted += SingleQuoted(word) + " ";
  platform::Result<std::vector<std::string>> again = platform::shell::Split(quoted);
  if (!again.has_value() || *again != *words) abort();

  std::vector<std::string> plain;
  if (PlainWords(line, plain) && plain != *words) abort();
  return 0;
}
