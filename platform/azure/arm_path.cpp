/*
 * Fills the placeholders of a path template in one pass from left to right, copying literal text
 * as it stands and escaping only the values.
 */
#include "platform/azure/arm_path.h"

#include "platform/azure/arm_client.h"

namespace platform::azure {

Result<std::string> ExpandPath(std::string_view path_template,
                               std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  size_t pos = 0;
  while (pos < path_template.size()) {
    const size_t open = path_template.find('{', pos);
    // Without a complete {name} ahead, the rest of the template is copied unchanged after the
    // loop. For "/a/{x}/b", open is 3, close is 5 and the scan resumes at 6.
    if (open == std::string_view::npos) break;
    const size_t close = path_template.find('}', open);
    if (close == std::string_view::npos) break;
    out += path_template.substr(pos, open - pos);
    const std::string_view name = path_template.substr(open + 1, close - open - 1);
    std::string_view value;
    for (const auto& [key, v] : values) {
      // The last entry wins when a name is given twice. A name with no entry leaves value empty
      // and fails below.
      if (key == name) value = v;
    }
    if (value.empty()) return Fail("parameter " + std::string(name) + " cannot be empty");
    out += EscapePathSegment(value);
    pos = close + 1;
  }
  out += path_template.substr(pos);
  return out;
}

}  // namespace platform::azure
