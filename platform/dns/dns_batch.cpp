#include "platform/dns/dns_batch.h"

#include <ares.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/net/host.h"

namespace platform::dns {

namespace {

// The getaddrinfo code that the system's resolver gives for the same
// outcome, so that the texts and the not-found test stay those of
// net::LookupHost.
int EaiCode(int status) {
  switch (status) {
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_EBADNAME:
    case ARES_ENONAME: return EAI_NONAME;
    case ARES_ETIMEOUT:
    case ARES_ECONNREFUSED:
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
    case ARES_ECANCELLED:
    case ARES_EDESTRUCTION: return EAI_AGAIN;
    case ARES_ENOMEM: return EAI_MEMORY;
    default: return EAI_FAIL;
  }
}

class Batch {
 public:
  Batch(std::span<const std::string> names, size_t max_in_flight)
      : names_(names),
        max_in_flight_(std::max<size_t>(max_in_flight, 1)),
        results_(names.size(), std::vector<net::IP>{}) {
    queries_.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) queries_.push_back(Query{this, i});
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch() {
    if (channel_ != nullptr) ares_destroy(channel_);
  }

  std::vector<Result<std::vector<net::IP>>> Run(const DnsSettings& settings) {
    ares_options options{};
    int mask = ARES_OPT_LOOKUPS | ARES_OPT_SOCK_STATE_CB;
    // DNS only: the host table is read by the caller, once for all names.
    options.lookups = const_cast<char*>("b");
    options.sock_state_cb = &Batch::OnSocketState;
    options.sock_state_cb_data = this;
    if (!settings.resolv_conf.empty()) {
      mask |= ARES_OPT_RESOLVCONF;
      options.resolvconf_path = const_cast<char*>(settings.resolv_conf.c_str());
    }
    const int status = ares_init_options(&channel_, &options, mask);
    if (status != ARES_SUCCESS) {
      channel_ = nullptr;
      for (size_t i = 0; i < names_.size(); ++i) Fail(i, status);
      return std::move(results_);
    }
    StartMore();
    while (pending_ > 0) Wait();
    return std::move(results_);
  }

 private:
  struct Query {
    Batch* batch;
    size_t index;
  };

  void StartMore() {
    while (pending_ < max_in_flight_ && next_ < names_.size()) {
      Query& query = queries_[next_++];
      ++pending_;
      ares_addrinfo_hints hints{};
      hints.ai_family = AF_UNSPEC;
      // The order of the addresses does not matter to the caller; sorting
      // them would connect a socket per address.
      hints.ai_flags = ARES_AI_NOSORT;
      // May answer at once (a literal address, a malformed name), and so
      // call OnAnswer, hence StartMore, from here.
      ares_getaddrinfo(channel_, names_[query.index].c_str(), nullptr, &hints, &Batch::OnAnswer, &query);
    }
  }

  static void OnAnswer(void* arg, int status, int /*timeouts*/, ares_addrinfo* answer) {
    const Query& query = *static_cast<Query*>(arg);
    Batch& batch = *query.batch;
    std::vector<net::IP> addresses;
    if (status == ARES_SUCCESS && answer != nullptr) {
      for (const ares_addrinfo_node* node = answer->nodes; node != nullptr; node = node->ai_next) {
        if (const std::optional<net::IP> ip = net::IPFromSockaddr(node->ai_addr))
          net::AppendOnce(addresses, *ip);
      }
    }
    if (answer != nullptr) ares_freeaddrinfo(answer);
    if (addresses.empty()) {
      batch.Fail(query.index, status == ARES_SUCCESS ? ARES_ENODATA : status);
    } else {
      batch.results_[query.index] = std::move(addresses);
    }
    --batch.pending_;
    if (status != ARES_EDESTRUCTION) batch.StartMore();
  }

  static void OnSocketState(void* data, ares_socket_t fd, int readable, int writable) {
    std::vector<pollfd>& fds = static_cast<Batch*>(data)->fds_;
    const auto it = std::find_if(fds.begin(), fds.end(), [&](const pollfd& p) { return p.fd == fd; });
    if (readable == 0 && writable == 0) {
      if (it != fds.end()) fds.erase(it);
      return;
    }
    const short events = static_cast<short>((readable != 0 ? POLLIN : 0) | (writable != 0 ? POLLOUT : 0));
    if (it == fds.end()) {
      fds.push_back(pollfd{fd, events, 0});
    } else {
      it->events = events;
    }
  }

  // Waits for an answer or the next time-out, and hands what came to c-ares.
  void Wait() {
    timeval limit{};
    const timeval* next = ares_timeout(channel_, nullptr, &limit);
    const int ms =
        next == nullptr ? 1000 : static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
    const int ready = poll(fds_.data(), fds_.size(), ms);
    if (ready < 0 && errno != EINTR) {
      // Nothing more can be heard: every query still out ends as failed.
      ares_cancel(channel_);
      return;
    }
    if (ready <= 0) {
      ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // the time-outs
      return;
    }
    // c-ares changes fds_ while it processes them.
    ready_.clear();
    for (const pollfd& p : fds_) {
      if (p.revents != 0) ready_.push_back(p);
    }
    for (const pollfd& p : ready_) {
      const bool readable = (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      const bool writable = (p.revents & POLLOUT) != 0;
      ares_process_fd(channel_, readable ? p.fd : ARES_SOCKET_BAD, writable ? p.fd : ARES_SOCKET_BAD);
    }
  }

  void Fail(size_t index, int status) {
    results_[index] = platform::Fail(net::LookupError(names_[index], EaiCode(status)));
  }

  std::span<const std::string> names_;
  size_t max_in_flight_;
  std::vector<Result<std::vector<net::IP>>> results_;
  std::vector<Query> queries_;
  ares_channel channel_ = nullptr;
  std::vector<pollfd> fds_;
  std::vector<pollfd> ready_;
  size_t next_ = 0;
  size_t pending_ = 0;
};

}  // namespace

std::vector<Result<std::vector<net::IP>>> LookUpInDns(std::span<const std::string> names,
                                                      const DnsSettings& settings) {
  static std::once_flag initialized;
  std::call_once(initialized, [] { ares_library_init(ARES_LIB_INIT_ALL); });
  if (names.empty()) return {};
  return Batch(names, settings.max_in_flight).Run(settings);
}

}  // namespace platform::dns
