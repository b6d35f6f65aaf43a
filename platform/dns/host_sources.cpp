/*
 * Reads the order of host name sources from the text of nsswitch.conf. The parser walks line by
 * line to the first "hosts" entry and returns what that line holds, even if it is nothing; the
 * default order applies when no such line exists. ReadHostSources feeds it a file's text.
 */
#include "platform/dns/host_sources.h"

#include <algorithm>
#include <optional>

#include "platform/base/file.h"

namespace platform::dns {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<HostSource> ParseHostSources(std::string_view text) {
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // The last line may lack its line feed, so the step past it is capped at the end.
    text.remove_prefix(std::min(end + 1, text.size()));
    line = Trim(line.substr(0, line.find('#')));
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || Trim(line.substr(0, colon)) != "hosts") continue;

    std::vector<HostSource> sources;
    std::string_view rest = line.substr(colon + 1);
    while (!rest.empty()) {
      while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
      if (rest.empty()) break;
      if (rest.front() == '[') {  // an action such as [NOTFOUND=return]
        const size_t close = rest.find(']');
        // An action without its closing bracket swallows the rest of the line.
        rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 1);
        continue;
      }
      // A bracket ends a word too: "files[NOTFOUND=return]dns" yields files, then dns.
      size_t n = 0;
      while (n < rest.size() && !IsBlank(rest[n]) && rest[n] != '[') ++n;
      const std::string_view service = rest.substr(0, n);
      rest.remove_prefix(n);
      std::optional<HostSource> source;
      if (service == "files") source = HostSource::kFiles;
      if (service == "dns") source = HostSource::kDns;
      // A repeated service keeps its first place, so a source is asked once at most.
      if (source.has_value() && std::find(sources.begin(), sources.end(), *source) == sources.end()) {
        sources.push_back(*source);
      }
    }
    return sources;
  }
  return {HostSource::kDns, HostSource::kFiles};
}

std::vector<HostSource> ReadHostSources(const std::string& path) {
  const Result<std::string> text = ReadFile(path);
  return ParseHostSources(text.has_value() ? std::string_view(*text) : std::string_view());
}

}  // namespace platform::dns
