#include "platform/aws/transport.h"

#include <mutex>
#include <random>
#include <thread>

#include "platform/http/trust_store.h"

namespace platform::aws {

// The metadata services answer on the local link at once or not at all: the
// SDKs give up connecting after a quarter of a second.
constexpr Duration kMetadataConnectTimeout = std::chrono::milliseconds(250);

namespace {

// A transport over one HTTP client that trusts the certificates of
// ca_bundle, or the default trust store when it is empty. Every request
// sets its own time-out (kAttemptTimeout unless the caller chose one);
// the transport's is a backstop.
Result<std::unique_ptr<http::ClientTransport>> NewHttpTransport(std::string_view ca_bundle,
                                                                Duration connect_timeout) {
  http::ClientOptions options;
  if (!ca_bundle.empty()) {
    Result<http::TrustStore> trust = http::TrustStore::FromPEM(ca_bundle);
    if (!trust) return Fail(Error::Wrap(trust.error(), "AWS_CA_BUNDLE: "));
    options.trust = std::move(*trust);
  }
  options.connect_timeout = connect_timeout;
  return http::ClientTransport::Create(std::move(options), kAttemptTimeout);
}

}  // namespace

Clock::time_point Runtime::SigningTime() const {
  const Clock::time_point t = now();
  if (!correct_clock_skew) return t;
  return t + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(clock_skew_ns->load()));
}

Result<Runtime> Runtime::Default(std::string_view ca_bundle) {
  Runtime runtime;
  runtime.sleep = [](Duration d) { std::this_thread::sleep_for(d); };
  auto engine = std::make_shared<std::mutex>();
  auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
  runtime.random = [engine, generator] {
    const std::lock_guard lock(*engine);
    return std::uniform_real_distribution<double>(0.0, 1.0)(*generator);
  };
  Result<std::unique_ptr<http::ClientTransport>> services = NewHttpTransport(ca_bundle, kConnectTimeout);
  if (!services) return Fail(services.error());
  runtime.services = std::move(*services);
  Result<std::unique_ptr<http::ClientTransport>> metadata = NewHttpTransport({}, kMetadataConnectTimeout);
  if (!metadata) return Fail(metadata.error());
  runtime.metadata = std::move(*metadata);
  Result<std::unique_ptr<http::ClientTransport>> container = NewHttpTransport({}, kConnectTimeout);
  if (!container) return Fail(container.error());
  runtime.container = std::move(*container);
  return runtime;
}

}  // namespace platform::aws
