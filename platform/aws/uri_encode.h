#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace platform::aws {

// The URI encoding of AWS Signature Version 4: every byte but the unreserved
// A-Z a-z 0-9 - _ . ~ becomes %XY with upper-case hex digits, the space
// included ("%20", never "+"). With keep_slash, "/" is kept as the separator
// of path segments; otherwise it becomes "%2F".
std::string UriEncode(std::string_view text, bool keep_slash = false);
// Appends the encoding of text to out.
void AppendUriEncoded(std::string& out, std::string_view text, bool keep_slash = false);

// The body of an AWS Query protocol request (EC2, STS):
// "name1=value1&name2=value2", in the order given, names and values
// UriEncoded (":" is "%3A", "/" "%2F", "=" "%3D", "+" "%2B", space "%20").
std::string EncodeForm(std::span<const std::pair<std::string, std::string>> params);

}  // namespace platform::aws
