#pragma once

#include <string>
#include <string_view>

namespace platform {

// Go's strconv.Quote, which is what %q prints: the text between double
// quotes, with a backslash before '"' and '\', the escapes \a \b \f \n \r \t
// \v, \xNN for other control bytes and for bytes that are not valid UTF-8,
// printable runes kept as they are and other runes as \uNNNN or \UNNNNNNNN.
std::string Quote(std::string_view s);
void AppendQuote(std::string& out, std::string_view s);

// Go's strconv.QuoteToASCII (%+q): as Quote, but every non-ASCII rune is
// escaped.
std::string QuoteToASCII(std::string_view s);
void AppendQuoteToASCII(std::string& out, std::string_view s);

// Go's strconv.QuoteRune and QuoteRuneToASCII (%q and %+q of an integer): the
// rune between single quotes. An invalid rune becomes U+FFFD.
void AppendQuoteRune(std::string& out, char32_t r, bool ascii_only);

// Go's strconv.Unquote for "...", '...' and `...` texts (a raw text loses
// its carriage returns); false on a syntax error.
bool Unquote(std::string_view in, std::string& out);

// Go's strconv.UnquoteChar: the first character or escape of s in a text
// quoted with quote, and the rest of s in tail. multibyte tells whether the
// value must be written as UTF-8 (a \u or \U escape, or a non-ASCII
// character) rather than as one byte (\x, octal).
bool UnquoteChar(std::string_view s, char quote, char32_t& value, std::string_view& tail,
                 bool* multibyte = nullptr);

// Go's strconv.CanBackquote: whether s can be written as a raw `...` text.
bool CanBackquote(std::string_view s);

}  // namespace platform
