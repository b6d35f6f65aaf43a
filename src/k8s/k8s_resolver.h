#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/channel.h"
#include "platform/json/decode.h"
#include "src/common/conf.h"
#include "src/common/node.h"
#include "src/k8s/groups.h"
#include "src/k8s/http_layer.h"
#include "src/k8s/records.h"

namespace tarnwatch::k8s {

// The source whose groups are the Endpoints objects of one Kubernetes
// namespace. A background task lists them, then follows the watch stream,
// and hands an answer over after each listing and each change; Resolve takes
// the next one.
class K8SResolver : public common::Resolver {
 public:
  // CheckConf builds the HTTP client from the --cacert file (NewClientLayer).
  K8SResolver();
  // CheckConf builds the HTTP layer with make_http from the content of the
  // --cacert file instead.
  explicit K8SResolver(HTTPLayerFactory make_http);
  // Stops the background task, if it was started, and waits for it to end:
  // the request in progress is canceled, the wait for the interval and a
  // hand-over that no Resolve takes are cut short, so this returns promptly
  // wherever the task stands. Nothing of the source outlives it. The
  // GenericConf given to InitConfParser must still exist; Resolve must not be
  // running in another thread.
  ~K8SResolver() override;

  K8SResolver(const K8SResolver&) = delete;
  K8SResolver& operator=(const K8SResolver&) = delete;

  platform::Error CheckConf() override;
  void InitConfParser(common::GenericConf& gconf) override;
  common::Groups Resolve() override;

  // The list address built from --server and the namespace.
  const std::string& ListAddress() const { return server; }

 private:
  // The steps of CheckConf, the last of which starts the task.
  platform::Error Start();
  // The background task: a cycle per interval until a stop is requested.
  // Whatever a cycle throws ends that cycle with an error answer.
  void Run(const std::stop_token& stop) noexcept;
  // One listing, then the watch while it lasts.
  void Cycle();
  // The groups named by --group, empty, in command-line order.
  common::Groups NamedGroups() const;
  // Lists every object and hands the answer over; false when the listing
  // failed (its answer carries the error) or the source is closing.
  bool FirstResolve(common::Groups& current, std::string& resource_version);
  // Sends the listing's request and decodes its body into list as it
  // arrives.
  platform::Error ReadListing(const platform::http::Request& request, EndpointsListing& list);
  // Follows the watch stream from resource_version until it ends.
  void Poll(common::Groups& current, const std::string& resource_version);
  // Applies one line of the watch stream; false ends the watch.
  bool HandleEvent(common::Groups& current, std::string_view line);
  // Hands a copy of the groups to Resolve; false once the source is closing.
  bool HandOver(const common::Groups& groups);

  common::GenericConf* gconf = nullptr;
  std::string server;
  std::string tokenPath;
  std::string cacert;
  std::string namespacePath;
  HTTPLayerFactory makeHTTP;
  std::unique_ptr<HTTPLayer> client;
  platform::Channel<common::Groups> queue;
  common::Sleeper sleeper;
  std::optional<GroupBuilder> builder;
  platform::json::Decoder decoder;  // kept: its buffers serve every event
  std::jthread task;                // started last by CheckConf, joined first by the destructor
};

}  // namespace tarnwatch::k8s
