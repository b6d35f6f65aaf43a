// Loading the AWS settings and choosing the credentials from shared files
// with 200 profiles: each a region, a role assumed from a source profile
// with keys in the credentials file, and a services section. Nothing is
// sent: credentials are fetched at the first request, not at load time.
//
//   build-release/bench/aws/bench_aws_config

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/aws/default_config.h"

namespace {

namespace fs = std::filesystem;

struct Files {
  Files() {
    dir = fs::temp_directory_path() / fmt::format("aws-config-bench-{}", ::getpid());
    fs::create_directories(dir);
    std::ofstream config(dir / "config");
    std::ofstream credentials(dir / "credentials");
    for (int i = 0; i < 200; ++i) {
      config << fmt::format(
          "[profile team-{0}]\nregion = eu-west-{1}\nrole_arn = arn:aws:iam::1234567890{0:02}:role/reader\n"
          "source_profile = keys-{0}\nrole_session_name = nightly-{0}\nservices = svc-{0}\n\n"
          "[services svc-{0}]\nec2 =\n  endpoint_url = https://ec2.internal-{0}.example\n\n",
          i, i % 3 + 1);
      credentials << fmt::format(
          "[keys-{0}]\naws_access_key_id = AKIA{0:016}\naws_secret_access_key = s{0:039}\n\n", i);
    }
  }
  ~Files() { fs::remove_all(dir); }
  fs::path dir;
};

void BM_LoadDefaultConfig(benchmark::State& state) {
  const Files files;
  const platform::aws::Environment env(platform::aws::Environment::Variables{
      {"AWS_CONFIG_FILE", (files.dir / "config").string()},
      {"AWS_SHARED_CREDENTIALS_FILE", (files.dir / "credentials").string()},
      {"AWS_PROFILE", "team-150"},
      {"AWS_EC2_METADATA_DISABLED", "true"},
  });
  for (auto _ : state) {
    platform::Result<platform::aws::ClientSetup> setup = platform::aws::LoadDefaultConfig(env);
    if (!setup) state.SkipWithError(setup.error().Message().c_str());
    benchmark::DoNotOptimize(setup);
  }
  state.counters["file_bytes"] =
      static_cast<double>(fs::file_size(files.dir / "config") + fs::file_size(files.dir / "credentials"));
}
BENCHMARK(BM_LoadDefaultConfig)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
