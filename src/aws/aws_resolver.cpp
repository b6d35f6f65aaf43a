#include "src/aws/aws_resolver.h"

#include <vector>

#include "platform/aws/environment.h"
#include "platform/base/task.h"
#include "src/aws/credentials_file.h"
#include "src/aws/instances.h"

namespace tarnwatch::aws {

using platform::Error;

std::function<platform::Result<platform::aws::ClientSetup>(const platform::aws::LoadOptions&)>
    loadDefaultConfig = [](const platform::aws::LoadOptions& options) {
      // The environment is read now, after CheckConf may have set the
      // credentials file's variable.
      return platform::aws::LoadDefaultConfig(platform::aws::Environment::FromProcess(), options);
    };

void AWS2Resolver::InitConfParser(common::GenericConf& conf) {
  region.clear();
  conf.Flags.StringVar(&region, "region", "", "AWS Region where the Auto Scaling Group is located");
  gconf = &conf;
}

Error AWS2Resolver::CheckConf() {
  if (gconf->SearchGroups.empty()) return Error("no group given");
  if (const Error err = setSharedCredentialsFile(); err.Failed()) {
    return Error::Wrap(err, "unable to set shared credentials file ");
  }
  platform::aws::LoadOptions options;
  options.region = region;  // empty: the region comes from the usual places
  platform::Result<platform::aws::ClientSetup> setup = loadDefaultConfig(options);
  if (!setup) return Error::Wrap(setup.error(), "unable to load default config err: ");
  client = std::make_unique<ec2ClientDescriber>(std::move(*setup));
  sleeper.Interval = gconf->Interval;
  sleeper.Reset();
  return {};
}

common::Groups AWS2Resolver::Resolve() {
  sleeper.SleepRemainingInterval();
  common::Groups answer;
  const Error err = platform::CallCatching([&] {
    platform::Result<std::vector<platform::aws::ec2::Instance>> instances =
        fetchInstances(*client, gconf->SearchGroups.Values());
    if (!instances) return instances.error();
    answer.List.reserve(gconf->SearchGroups.size());
    for (const std::string& name : gconf->SearchGroups) answer.List.push_back(common::Group{name, {}});
    extractInstances(*instances, gconf->Protocol, static_cast<uint64_t>(gconf->Port), answer);
    return Error();
  });
  if (err.Failed()) {
    // What was listed before the failure is dropped: half a listing would
    // look like instances that went away.
    answer.List.clear();
    answer.Err = err;
  }
  return answer;
}

}  // namespace tarnwatch::aws
