/*
 * Resolves a list of names by passing a shrinking list of open indices through the sources.
 * Literal addresses are settled first; then a source takes the names still open and hands on those
 * it could not answer. Results are stored by index into names_, which keeps the caller's order
 * whatever source answered.
 */
#include "platform/dns/host_lookup.h"

#include <netdb.h>

#include <optional>

#include "platform/dns/host_sources.h"
#include "platform/net/host.h"

namespace platform::dns {

// hosts_ is built from files_ and names_, not from the moved-from parameters, so it must stay
// declared after them.
HostLookup::HostLookup(std::vector<std::string> names, HostLookupFiles files, DnsSettings dns)
    : names_(std::move(names)),
      files_(std::move(files)),
      dns_(std::move(dns)),
      hosts_(files_.hosts, names_) {}

std::vector<Result<std::vector<net::IP>>> HostLookup::LookUpAll() {
  std::vector<Result<std::vector<net::IP>>> results(names_.size(), std::vector<net::IP>{});
  std::vector<size_t> open;  // the names no source has answered yet
  for (size_t i = 0; i < names_.size(); ++i) {
    if (const std::optional<net::IP> literal = net::IP::Parse(names_[i])) {
      results[i] = std::vector<net::IP>{*literal};
    } else {
      open.push_back(i);
    }
  }
  // A DNS failure is set aside here because a later source may still know the name; it becomes the
  // result only if none does.
  std::vector<std::optional<Error>> dns_failures(names_.size());

  for (const HostSource source : ReadHostSources(files_.nsswitch)) {
    if (open.empty()) break;
    std::vector<size_t> still_open;
    if (source == HostSource::kFiles) {
      const HostsTable& table = hosts_.Current();
      for (const size_t i : open) {
        const std::span<const net::IP> found = table.Find(names_[i]);
        if (found.empty()) {
          still_open.push_back(i);
        } else {
          results[i] = std::vector<net::IP>(found.begin(), found.end());
        }
      }
    } else {
      std::vector<std::string> asked;
      asked.reserve(open.size());
      for (const size_t i : open) asked.push_back(names_[i]);
      std::vector<Result<std::vector<net::IP>>> answers = LookUpInDns(asked, dns_);
      for (size_t k = 0; k < open.size(); ++k) {
        // answers[k] belongs to asked[k], which is names_[open[k]].
        const size_t i = open[k];
        if (answers[k].has_value()) {
          results[i] = std::move(answers[k]);
          continue;
        }
        if (!net::IsNotFound(answers[k].error())) dns_failures[i] = answers[k].error();
        still_open.push_back(i);
      }
    }
    open = std::move(still_open);
  }

  // An empty source list also ends here, with every name but the literals not found.
  for (const size_t i : open) {
    results[i] =
        Fail(dns_failures[i].has_value() ? *dns_failures[i] : net::LookupError(names_[i], EAI_NONAME));
  }
  return results;
}

}  // namespace platform::dns
