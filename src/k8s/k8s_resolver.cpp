#include "src/k8s/k8s_resolver.h"

#include <vector>

#include "platform/json/decode.h"
#include "src/common/http_helpers.h"
#include "src/k8s/files.h"

namespace tarnwatch::k8s {

using platform::Error;

K8SResolver::K8SResolver() = default;

K8SResolver::~K8SResolver() {
  // The task may be blocked in a request; the process ends without waiting
  // for it (see main), so it is left to the end of the process.
  if (task.joinable()) task.detach();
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
  std::string ns;
  if (Error e = loadFileAsString(namespacePath, ns)) return e;
  std::string token;
  if (Error e = loadFileAsString(tokenPath, token)) return e;
  std::vector<char> bundle;
  if (Error e = loadFile(cacert, bundle)) return e;
  platform::Result<platform::http::Client> made = common::CreateHTTPClient({bundle.data(), bundle.size()});
  if (!made.has_value()) return made.error();
  client.emplace(std::move(*made));
  if (server.empty()) return Error("--server must be provided with a non-empty argument");

  sleeper.Interval = gconf->Interval;
  sleeper.Reset();

  std::string_view base = server;
  while (!base.empty() && base.front() == '/') base.remove_prefix(1);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  server = std::string(base) + "/api/v1/namespaces/" + ns + "/endpoints";

  builder.emplace(*gconf);
  task = std::jthread([this] {
    for (;;) Cycle();
  });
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

void K8SResolver::Cycle() {
  common::Groups current;
  std::string resource_version;
  if (!FirstResolve(current, resource_version)) return;
  Poll(current, resource_version);
}

bool K8SResolver::FirstResolve(common::Groups& current, std::string& resource_version) {
  for (const std::string& name : gconf->SearchGroups) current.AddNode(name);
  sleeper.SleepRemainingInterval();

  const auto fail = [&](Error e) {
    current.Err = std::move(e);
    HandOver(current);
    return false;
  };
  std::string token;
  if (Error e = loadFileAsString(tokenPath, token)) return fail(e);
  platform::Result<platform::http::Request> request = common::CreateHTTPReq(server, token);
  if (!request.has_value()) return fail(request.error());
  EndpointsList list;
  if (Error e = common::FillJSONObject(list, *client, *request, &decoder)) return fail(e);

  resource_version = list.Metadata.ResourceVersion;
  GroupIndex index = IndexGroups(current);
  for (const Item& item : list.Items) {
    builder->UpdateEndpointList(current, item.Metadata.Name, item.Subsets, &index);
  }
  builder->FilterGroupSlice(current);
  current.FilterAF(gconf->AddressFamily);
  HandOver(current);
  return true;
}

void K8SResolver::Poll(common::Groups& current, const std::string& resource_version) {
  const auto fail = [&](Error e) {
    current.Err = std::move(e);
    HandOver(current);
  };
  std::string token;
  if (Error e = loadFileAsString(tokenPath, token)) return fail(e);
  platform::Result<platform::http::Request> request =
      common::CreateHTTPReq(server + "?watch=True&resourceVersion=" + resource_version, token);
  if (!request.has_value()) return fail(request.error());
  // The status is not looked at: a refusal is a body without events, and
  // the stream ends with it.
  platform::Result<platform::http::Response> response =
      client->Stream(*request, [&](std::string_view line) { return HandleEvent(current, line); });
  if (!response.has_value()) return fail(response.error());
}

bool K8SResolver::HandleEvent(common::Groups& current, std::string_view line) {
  if (!line.ends_with('\n')) return false;  // the stream ended inside a line
  Endpoints event;
  if (decoder.Decode(line, event)) return false;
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
