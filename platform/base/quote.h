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

}  // namespace platform
