#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/net/ip.h"

namespace platform::dns {

// The addresses that a host table (hosts(5): "ADDRESS NAME [ALIAS...]", "#"
// to the end of a line is a comment) gives to some names, the names that
// will be looked up. Names match whole and without regard to ASCII case;
// an address counts for its canonical name and every alias. A line whose
// address does not parse is skipped, as the system's resolver skips it.
class HostsTable {
 public:
  HostsTable() = default;
  // Keeps only what text says of the wanted names: a table of the whole
  // file would hold every name of a large blocking list for the life of
  // the process.
  static HostsTable Parse(std::string_view text, std::span<const std::string> wanted);

  // The name's addresses in the order of the file, each once; empty when
  // the table does not name it.
  std::span<const net::IP> Find(std::string_view name) const;

 private:
  std::unordered_map<std::string, std::vector<net::IP>> addresses_;  // by lower-case name
};

// The table of one file, read again only when the file has changed: one
// stat(2) per use while it stays the same. A file that cannot be read gives
// an empty table, as a host table the system cannot read names nothing.
class HostsFile {
 public:
  HostsFile(std::string path, std::vector<std::string> wanted);
  const HostsTable& Current();

 private:
  struct Stamp {
    unsigned long device = 0, inode = 0;
    long long size = -1, modified_ns = 0, changed_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::string path_;
  std::vector<std::string> wanted_;
  Stamp stamp_;
  bool read_ = false;
  HostsTable table_;
};

}  // namespace platform::dns
