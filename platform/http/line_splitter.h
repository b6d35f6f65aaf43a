#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform::http {

// Receives the body of a streamed response one line at a time: everything up
// to and including a line feed, however long. The last piece, when the body
// does not end with a line feed, comes without one. Returning false stops the
// stream.
using LineHandler = std::function<bool(std::string_view line)>;

// Cuts a byte stream arriving in pieces of any size into lines.
class LineSplitter {
 public:
  // Hands every line that data completes to on_line and keeps the rest for
  // the next call. Returns false as soon as on_line does.
  bool Feed(std::string_view data, const LineHandler& on_line);
  // At the end of the stream: hands over the last piece, which has no line
  // feed, if there is one.
  bool Finish(const LineHandler& on_line);

 private:
  std::string pending_;  // the start of a line that is not complete yet
};

}  // namespace platform::http
