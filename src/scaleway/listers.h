#pragma once

#include <memory>
#include <utility>

#include "platform/base/error.h"
#include "platform/scaleway/client.h"
#include "platform/scaleway/instance.h"
#include "platform/scaleway/ipam.h"

namespace tarnwatch::scaleway {

namespace scw = platform::scaleway;

// The Instance API operation that the source uses. The source reaches
// Scaleway only through this and ipLister, so that anything offering the
// operations can stand in for the APIs.
class serverLister {
 public:
  virtual ~serverLister() = default;
  virtual platform::Result<scw::instance::ListServersResponse> ListServers(
      const scw::instance::ListServersRequest& request, const scw::RequestOptions& options = {}) = 0;
};

// The IPAM API operation that the source uses.
class ipLister {
 public:
  virtual ~ipLister() = default;
  virtual platform::Result<scw::ipam::ListIPsResponse> ListIPs(const scw::ipam::ListIPsRequest& request,
                                                               const scw::RequestOptions& options = {}) = 0;
};

// The Instance API behind the interface.
class instanceAPI : public serverLister {
 public:
  explicit instanceAPI(std::shared_ptr<scw::Client> client) : api_(std::move(client)) {}

  platform::Result<scw::instance::ListServersResponse> ListServers(
      const scw::instance::ListServersRequest& request, const scw::RequestOptions& options) override {
    return api_.ListServers(request, options);
  }

 private:
  scw::instance::API api_;
};

// The IPAM API behind the interface.
class ipamAPI : public ipLister {
 public:
  explicit ipamAPI(std::shared_ptr<scw::Client> client) : api_(std::move(client)) {}

  platform::Result<scw::ipam::ListIPsResponse> ListIPs(const scw::ipam::ListIPsRequest& request,
                                                       const scw::RequestOptions& options) override {
    return api_.ListIPs(request, options);
  }

 private:
  scw::ipam::API api_;
};

}  // namespace tarnwatch::scaleway
