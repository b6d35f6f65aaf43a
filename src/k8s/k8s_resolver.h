#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/channel.h"
#include "platform/http/client.h"
#include "platform/json/decode.h"
#include "src/common/conf.h"
#include "src/common/node.h"
#include "src/k8s/groups.h"
#include "src/k8s/records.h"

namespace tarnwatch::k8s {

// The source whose groups are the Endpoints objects of one Kubernetes
// namespace. A background task lists them, then follows the watch stream,
// and hands an answer over after each listing and each change; Resolve takes
// the next one.
class K8SResolver : public common::Resolver {
 public:
  K8SResolver();
  ~K8SResolver() override;

  platform::Error CheckConf() override;
  void InitConfParser(common::GenericConf& gconf) override;
  common::Groups Resolve() override;

  // The list address built from --server and the namespace.
  const std::string& ListAddress() const { return server; }

 private:
  // One listing, then the watch while it lasts.
  void Cycle();
  // Lists every object; false when the listing failed (its answer, with the
  // error, was handed over).
  bool FirstResolve(common::Groups& current, std::string& resource_version);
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
  std::optional<platform::http::Client> client;
  platform::Channel<common::Groups> queue;
  common::Sleeper sleeper;
  std::optional<GroupBuilder> builder;
  platform::json::Decoder decoder;  // kept: its buffers serve every event
  std::jthread task;
};

}  // namespace tarnwatch::k8s
