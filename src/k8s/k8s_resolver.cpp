#include "src/k8s/k8s_resolver.h"

#include <malloc.h>

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/task.h"
#include "platform/json/decode.h"
#include "platform/json/streamed_list.h"
#include "src/common/http_helpers.h"
#include "src/k8s/files.h"

namespace tarnwatch::k8s {

using platform::Error;

namespace {

// Gives the pages that a listing freed (its body, the parser's buffers, the
// objects' groups) back to the system: glibc keeps freed memory of the heap
// and of a thread's arena for later use, which would leave the watch with
// the resident set of the listing.
void ReleaseFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// A handler for the HTTP layer that calls handle, except that an exception
// (out of memory) does not cross the layer: it ends the stream and is kept
// in thrown, for the caller to throw again once the layer has returned.
template <typename Handle>
auto KeepingExceptions(std::exception_ptr& thrown, Handle handle) {
  return [&thrown, handle](const auto&... args) {
    try {
      return handle(args...);
    } catch (...) {
      thrown = std::current_exception();
      return false;
    }
  };
}

}  // namespace

K8SResolver::K8SResolver() : K8SResolver(NewClientLayer) {}

K8SResolver::K8SResolver(HTTPLayerFactory make_http) : makeHTTP(std::move(make_http)) {}

K8SResolver::~K8SResolver() {
  if (!task.joinable()) return;
  // Each of the three holds for good, so that the task, wherever it stands,
  // cannot start another wait that nothing would end.
  task.request_stop();  // ends the wait for the interval
  client->Cancel();     // ends the request in progress and fails every later one
  queue.Close();        // ends a hand-over, and every later one
  task.join();
}

void K8SResolver::InitConfParser(common::GenericConf& conf) {
  conf.Flags.StringVar(&tokenPath, "token", "/var/run/secrets/kubernetes.io/serviceaccount/token",
                       "path to the kubernetes authentication token");
  conf.Flags.StringVar(&namespacePath, "namespace", "/var/run/secrets/kubernetes.io/serviceaccount/namespace",
                       "path to the file containing the namespace");
  conf.Flags.StringVar(&cacert, "cacert", "/var/run/secrets/kubernetes.io/serviceaccount/ca.crt",
                       "path to the file containing the certificate to trust the API server");
  conf.Flags.StringVar(&server, "server", "https://kubernetes.default.svc/",
                       "where to contact the kubernetes API");
  gconf = &conf;
}

Error K8SResolver::CheckConf() {
  // Running out of memory or of threads is an error like any other.
  return platform::CallCatching([this] { return Start(); });
}

Error K8SResolver::Start() {
  std::string ns;
  if (Error e = loadFileAsString(namespacePath, ns); e.Failed()) return e;
  std::string token;
  if (Error e = loadFileAsString(tokenPath, token); e.Failed()) return e;
  std::vector<char> bundle;
  if (Error e = loadFile(cacert, bundle); e.Failed()) return e;
  platform::Result<std::unique_ptr<HTTPLayer>> made =
      makeHTTP(std::string_view(bundle.data(), bundle.size()));
  if (!made.has_value()) return made.error();
  client = std::move(*made);
  if (server.empty()) return Error("--server must be provided with a non-empty argument");

  sleeper.Interval = gconf->Interval;
  sleeper.Reset();

  std::string_view base = server;
  while (!base.empty() && base.front() == '/') base.remove_prefix(1);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  server = std::string(base) + "/api/v1/namespaces/" + ns + "/endpoints";

  builder.emplace(*gconf);
  platform::Result<std::jthread> started =
      platform::StartThread([this](const std::stop_token& stop) { Run(stop); });
  if (!started.has_value()) return started.error();
  task = std::move(*started);
  return {};
}

common::Groups K8SResolver::Resolve() {
  std::optional<common::Groups> answer = queue.Receive();
  return answer.has_value() ? std::move(*answer) : common::Groups();
}

bool K8SResolver::HandOver(const common::Groups& groups) {
  // A copy: the main loop sorts and keeps it while the task goes on.
  return queue.Send(groups);
}

void K8SResolver::Run(const std::stop_token& stop) noexcept {
  // The wait for the interval comes first, so that even cycles that fail at
  // once come one interval apart.
  for (;;) {
    const Error thrown = platform::CallCatching([&] {
      if (sleeper.SleepRemainingInterval(stop)) Cycle();
      return Error();
    });
    if (stop.stop_requested()) return;
    if (!thrown.Failed()) continue;
    // The cycle ends like a failed listing: the named groups, empty, with the
    // error. When even that answer cannot be made, there is none, and nothing
    // left to report that to.
    static_cast<void>(platform::CallCatching([&] {
      common::Groups answer = NamedGroups();
      answer.Err = thrown;
      HandOver(answer);
      return Error();
    }));
  }
}

common::Groups K8SResolver::NamedGroups() const {
  common::Groups groups;
  for (const std::string& name : gconf->SearchGroups) groups.AddNode(name);
  return groups;
}

void K8SResolver::Cycle() {
  common::Groups current;
  std::string resource_version;
  if (!FirstResolve(current, resource_version)) return;
  Poll(current, resource_version);
}

bool K8SResolver::FirstResolve(common::Groups& current, std::string& resource_version) {
  current = NamedGroups();

  const auto fail = [&](Error e) {
    current.Err = std::move(e);
    HandOver(current);
    return false;
  };
  std::string token;
  if (Error e = loadFileAsString(tokenPath, token); e.Failed()) return fail(e);
  platform::Result<platform::http::Request> request = common::CreateHTTPReq(server, token);
  if (!request.has_value()) return fail(request.error());
  // The groups are built as the objects are decoded, a window of the body
  // at a time as it arrives: neither the objects, nor the body, nor the
  // parser's index of it are ever held whole. The parser's buffers are given
  // back before the watch.
  ListedGroups listed(*builder, current, /*drop_unkept=*/true);
  EndpointsListing list;
  list.Items.sink = &listed;
  const Error decoded = ReadListing(*request, list);
  decoder.Release();
  if (decoded.Failed()) {
    ReleaseFreeMemory();
    return fail(decoded);
  }
  resource_version = list.Metadata.ResourceVersion;
  current = std::move(listed.Groups());
  builder->FilterGroupSlice(current);
  ReleaseFreeMemory();
  current.FilterAF(gconf->AddressFamily);
  return HandOver(current);  // no watch once the source is closing
}

Error K8SResolver::ReadListing(const platform::http::Request& request, EndpointsListing& list) {
  std::optional<Error> outcome;
  {  // what the streamed reading holds is given back before a second request
    platform::json::StreamedList streamed(decoder, list, "items", list.Items);
    std::string refusal;  // the body of an answer other than 200, for its error
    std::exception_ptr thrown;
    platform::Result<platform::http::Response> response = client->StreamPieces(
        request, KeepingExceptions(thrown, [&](const platform::http::Response& head, std::string_view piece) {
          if (head.status_code == 200) return streamed.Add(piece);
          refusal.append(piece);
          return true;
        }));
    if (thrown) std::rethrow_exception(thrown);
    if (!response.has_value()) return response.error();
    response->body = std::move(refusal);
    if (Error e = common::AnswerError(*response); e.Failed()) return e;
    outcome = streamed.Finish();
  }
  if (outcome.has_value()) return *outcome;
  // A body that did not read in windows once part of it was gone: it is
  // asked for again and read whole, for its exact outcome. Only a listing
  // with a fault past its first window comes here.
  platform::Result<platform::http::Response> response = common::ReadOKAnswer(*client, request);
  if (!response.has_value()) return response.error();
  return decoder.DecodeInPieces(response->body, list, "items", list.Items);
}

void K8SResolver::Poll(common::Groups& current, const std::string& resource_version) {
  const auto fail = [&](Error e) {
    current.Err = std::move(e);
    HandOver(current);
  };
  std::string token;
  if (Error e = loadFileAsString(tokenPath, token); e.Failed()) return fail(e);
  platform::Result<platform::http::Request> request =
      common::CreateHTTPReq(server + "?watch=True&resourceVersion=" + resource_version, token);
  if (!request.has_value()) return fail(request.error());
  // The status is not looked at: a refusal is a body without events, and
  // the stream ends with it.
  std::exception_ptr thrown;
  platform::Result<platform::http::Response> response = client->Stream(
      *request, KeepingExceptions(thrown, [&](std::string_view line) { return HandleEvent(current, line); }));
  if (thrown) std::rethrow_exception(thrown);
  if (!response.has_value()) return fail(response.error());
}

bool K8SResolver::HandleEvent(common::Groups& current, std::string_view line) {
  if (!line.ends_with('\n')) return false;  // the stream ended inside a line
  Endpoints event;
  if (decoder.Decode(line, event).Failed()) return false;
  const bool deleted = event.Type == "DELETED";
  if (!deleted && event.Type != "ADDED" && event.Type != "MODIFIED") return true;
  // A deleted object has no endpoints left: its group is emptied, and
  // without --group the filter below drops it.
  builder->UpdateEndpointList(current, event.Object.Metadata.Name,
                              deleted ? std::vector<Subset>() : event.Object.Subsets);
  builder->FilterGroupSlice(current);
  current.FilterAF(gconf->AddressFamily);
  return HandOver(current);
}

}  // namespace tarnwatch::k8s
