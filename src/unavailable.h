#pragma once

#include <string>

#include "src/common/conf.h"

namespace tarnwatch {

// Stands for a source that this build does not have yet: it takes no
// options and refuses to start.
class UnavailableResolver : public common::Resolver {
 public:
  explicit UnavailableResolver(std::string word) : word_(std::move(word)) {}
  platform::Error CheckConf() override {
    return platform::Error("the " + word_ + " source is not available in this version of tarnwatch");
  }
  void InitConfParser(common::GenericConf&) override {}
  common::Groups Resolve() override { return {}; }

 private:
  std::string word_;
};

}  // namespace tarnwatch
