// The host table and the hosts: line of nsswitch.conf from any text. The
// first line names the wanted names; the rest is the host table.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dns/host_sources.h"
#include "platform/dns/hosts_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)platform::dns::ParseHostSources(input);

  const size_t end = std::min(input.find('\n'), input.size());
  std::vector<std::string> wanted;
  for (std::string_view names = input.substr(0, end); !names.empty();) {
    const size_t blank = std::min(names.find(' '), names.size());
    if (blank > 0) wanted.emplace_back(names.substr(0, blank));
    names.remove_prefix(std::min(blank + 1, names.size()));
  }
  const platform::dns::HostsTable table = platform::dns::HostsTable::Parse(input.substr(end), wanted);
  for (const std::string& name : wanted) {
    const std::span<const platform::net::IP> found = table.Find(name);
    for (size_t i = 0; i < found.size(); ++i) {
      if (found[i].empty()) std::abort();  // only parsed addresses
      for (size_t j = 0; j < i; ++j) {
        if (found[i].Equal(found[j])) std::abort();  // each address once
      }
    }
  }
  if (!table.Find("\n").empty()) std::abort();  // no name holds a line feed
  return 0;
}
