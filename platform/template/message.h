#pragma once

// Error messages of the parser and the executor, built from pieces (texts,
// numbers, nodes) that are turned into text only when an error happens.

#include <string>
#include <string_view>
#include <type_traits>

#include "platform/base/quote.h"
#include "platform/template/node.h"

namespace platform::text_template::internal {

// Pieces of an error message, turned into text only when an error happens,
// so that the recursive functions keep no strings in their frames.
struct NodeText {
  const Node* node;
};
struct Quoted {
  std::string_view s;
};
struct QuotedNode {
  const Node* node;
};
inline void AppendPart(std::string& m, std::string_view s) { m += s; }
inline void AppendPart(std::string& m, const NodeText& n) { WriteNode(m, n.node); }
inline void AppendPart(std::string& m, const Quoted& q) { AppendQuote(m, q.s); }
inline void AppendPart(std::string& m, const QuotedNode& q) { AppendQuote(m, NodeString(q.node)); }
template <typename T>
requires std::is_integral_v<T>
void AppendPart(std::string& m, T v) { m += std::to_string(v); }
// The parts joined; AppendPart overloads of the caller's own are found too.
template <typename... A>
std::string MessageOf(const A&... parts) {
  std::string msg;
  (AppendPart(msg, parts), ...);
  return msg;
}

}  // namespace platform::text_template::internal
