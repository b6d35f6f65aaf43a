/*
 * Keeps the addresses that a host table gives for a fixed set of wanted names. Parse enters the
 * wanted names first and then collects addresses for those alone, so a large file costs little
 * memory. HostsFile holds one parsed table and parses again when the file's stat data changes.
 * Names are compared in ASCII lower case on both sides.
 */
#include "platform/dns/hosts_table.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/base/file.h"
#include "platform/net/host.h"

namespace platform::dns {

namespace {

// Writes into the caller's string so that Parse can reuse one buffer for all names in the file.
void AssignLower(std::string& out, std::string_view name) {
  out.assign(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string Lower(std::string_view name) {
  std::string out;
  AssignLower(out, name);
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The next blank-separated field of line, from pos on; empty at the end.
std::string_view NextField(std::string_view line, size_t& pos) {
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  const size_t start = pos;
  while (pos < line.size() && !IsBlank(line[pos])) ++pos;
  return line.substr(start, pos - start);
}

}  // namespace

HostsTable HostsTable::Parse(std::string_view text, std::span<const std::string> wanted) {
  HostsTable table;
  // Wanted names that differ just in case share one entry.
  for (const std::string& name : wanted) table.addresses_.try_emplace(Lower(name));
  std::string lower;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    line = line.substr(0, line.find('#'));

    size_t pos = 0;
    const std::string_view address_text = NextField(line, pos);
    if (address_text.empty()) continue;
    const std::optional<net::IP> address = net::IP::Parse(address_text);
    if (!address.has_value()) continue;
    for (std::string_view name = NextField(line, pos); !name.empty(); name = NextField(line, pos)) {
      AssignLower(lower, name);
      const auto it = table.addresses_.find(lower);
      if (it == table.addresses_.end()) continue;
      net::AppendOnce(it->second, *address);
    }
  }
  return table;
}

// The span points into this table and ends with it. An empty one means the name has no address
// here or was not among the wanted.
std::span<const net::IP> HostsTable::Find(std::string_view name) const {
  const auto it = addresses_.find(Lower(name));
  if (it == addresses_.end()) return {};
  return it->second;
}

HostsFile::HostsFile(std::string path, std::vector<std::string> wanted)
    : path_(std::move(path)), wanted_(std::move(wanted)) {}

// The reference is to a member that a later call may overwrite, spans from Find included.
const HostsTable& HostsFile::Current() {
  struct stat info {};
  Stamp now;
  // The stamp is taken before the read: if the file changes in between, the older stamp no longer
  // matches and the next call reads again.
  if (stat(path_.c_str(), &info) == 0) {
    now = Stamp{static_cast<unsigned long>(info.st_dev), static_cast<unsigned long>(info.st_ino),
                static_cast<long long>(info.st_size),
                static_cast<long long>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                static_cast<long long>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
  }
  if (read_ && now == stamp_) return table_;
  const Result<std::string> text = ReadFile(path_);
  // An unreadable file gives a table without addresses instead of keeping the previous ones.
  table_ = HostsTable::Parse(text.has_value() ? std::string_view(*text) : std::string_view(), wanted_);
  stamp_ = now;
  read_ = true;
  return table_;
}

}  // namespace platform::dns
