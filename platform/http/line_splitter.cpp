/*
 * Cuts at line feeds, carrying an unfinished line in pending_ from one Feed to the next until a
 * later piece or Finish completes it.
 */
#include "platform/http/line_splitter.h"

namespace platform::http {

bool LineSplitter::Feed(std::string_view data, const LineHandler& on_line) {
  while (!data.empty()) {
    const size_t lf = data.find('\n');
    if (lf == std::string_view::npos) {
      pending_.append(data);
      return true;
    }
    const std::string_view end_of_line = data.substr(0, lf + 1);
    data.remove_prefix(lf + 1);
    bool go_on;
    if (pending_.empty()) {
      // The whole line is in this piece: no copy.
      go_on = on_line(end_of_line);
    } else {
      pending_.append(end_of_line);
      // The handler's view points into pending_ and is good only until the clear below.
      go_on = on_line(pending_);
      pending_.clear();
    }
    // What is left of data is dropped.
    if (!go_on) return false;
  }
  return true;
}

bool LineSplitter::Finish(const LineHandler& on_line) {
  if (pending_.empty()) return true;
  const std::string last = std::move(pending_);
  pending_.clear();
  return on_line(last);
}

}  // namespace platform::http
