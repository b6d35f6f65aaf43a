#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/aws/config.h"
#include "platform/aws/default_config.h"
#include "platform/base/error.h"
#include "src/aws/describer.h"
#include "src/common/conf.h"
#include "src/common/node.h"

namespace tarnwatch::aws {

// The AWS configuration loading (region, credentials and the other settings
// of a client, from the environment and the shared files as they stand when
// it is called), replaceable: tests put their own in place.
extern std::function<platform::Result<platform::aws::ClientSetup>(const platform::aws::LoadOptions&)>
    loadDefaultConfig;

// The source whose groups are EC2 Auto Scaling groups: each pass lists the
// instances tagged with the groups' names and makes one node of each.
class AWS2Resolver : public common::Resolver {
 public:
  // Checks that groups are given, makes sure the account's credentials file
  // is found, loads the AWS configuration and builds the EC2 client. Nothing
  // is sent: a configuration that cannot serve shows in the first pass.
  platform::Error CheckConf() override;
  void InitConfParser(common::GenericConf& gconf) override;
  // One pass: one listing for all groups, then one group per --group, in
  // command-line order. A failed listing gives an answer with the error
  // and no group at all.
  common::Groups Resolve() override;

  // Lists through client instead of the EC2 client that CheckConf made.
  void SetClient(std::unique_ptr<awsEc2Describer> c) { client = std::move(c); }

 private:
  std::string region;
  common::GenericConf* gconf = nullptr;
  std::unique_ptr<awsEc2Describer> client;
  common::Sleeper sleeper;
};

}  // namespace tarnwatch::aws
