/*
 * Builds a ClientSetup step by step: settings, then a runtime, then a credential plan and the
 * cache made from it. The two overloads differ only in where the runtime comes from and both
 * finish in Assemble. A step that fails returns its error at once, so the later ones do not run.
 */
#include "platform/aws/default_config.h"

#include "platform/aws/credential_chain.h"

namespace platform::aws {

namespace {

Result<ClientSetup> Assemble(Config config, Runtime runtime) {
  runtime.correct_clock_skew = !config.disable_clock_skew_correction;
  Result<std::vector<CredentialStep>> plan = PlanCredentials(config);
  if (!plan) return Fail(plan.error());
  // Reads config and runtime, so it must stay ahead of the return, which moves both away.
  std::shared_ptr<CredentialsCache> credentials = BuildCredentials(config, *plan, runtime);
  return ClientSetup{std::move(config), std::move(runtime), std::move(credentials)};
}

}  // namespace

Result<ClientSetup> LoadDefaultConfig(const Environment& env, const LoadOptions& options) {
  Result<Config> config = LoadConfig(env, options);
  if (!config) return Fail(config.error());
  Result<Runtime> runtime = Runtime::Default(config->ca_bundle);
  if (!runtime) return Fail(runtime.error());
  return Assemble(std::move(*config), std::move(*runtime));
}

Result<ClientSetup> LoadDefaultConfig(const Environment& env, const LoadOptions& options, Runtime runtime) {
  Result<Config> config = LoadConfig(env, options);
  if (!config) return Fail(config.error());
  return Assemble(std::move(*config), std::move(runtime));
}

}  // namespace platform::aws
