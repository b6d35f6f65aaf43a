#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace platform::shell {

// Splits a command line into words the way a shell would, without running
// or expanding anything:
//
//   - blanks, tabs, carriage returns and line feeds separate words;
//   - a word is made of ASCII letters and digits, the characters
//     . _ - , / @ $ * ( ) + = > < : ; & ^ % ~ | ! ? [ ] { } and quoted or
//     escaped parts, joined without a separator;
//   - '...' is taken literally;
//   - "..." is taken literally except that a backslash makes the next
//     character literal ("\"" gives ", "\\" gives \, "\a" gives a);
//   - outside quotes a backslash makes the next character part of the word,
//     a blank, a quote, a backslash or '#' included;
//   - '#' at the start of a word begins a comment, which ends at the next
//     line feed; inside a word '#' is an ordinary character.
//
// Any other character (a back quote, a control character, any non-ASCII
// character) is accepted inside quotes and in comments; anywhere else, and
// right after a backslash, it is an error that names its code point. An
// unclosed quote and a backslash at the end are errors too. A line of blanks
// and comments gives no words.
Result<std::vector<std::string>> Split(std::string_view line);

}  // namespace platform::shell
