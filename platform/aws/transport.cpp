#include "platform/aws/transport.h"

#include <random>
#include <thread>

#include "platform/http/trust_store.h"

namespace platform::aws {

// The metadata services answer on the local link at once or not at all: the
// SDKs give up connecting after a quarter of a second.
constexpr Duration kMetadataConnectTimeout = std::chrono::milliseconds(250);

Result<std::unique_ptr<HttpTransport>> HttpTransport::Create(std::string_view ca_bundle,
                                                             Duration connect_timeout) {
  http::ClientOptions options;
  if (!ca_bundle.empty()) {
    Result<http::TrustStore> trust = http::TrustStore::FromPEM(ca_bundle);
    if (!trust) return Fail(Error::Wrap(trust.error(), "AWS_CA_BUNDLE: "));
    options.trust = std::move(*trust);
  }
  options.connect_timeout = connect_timeout;
  Result<http::Client> client = http::Client::Create(std::move(options));
  if (!client) return Fail(client.error());
  return std::unique_ptr<HttpTransport>(new HttpTransport(std::move(*client)));
}

Result<http::Response> HttpTransport::Do(const http::Request& request) {
  const std::lock_guard lock(mu_);
  return client_.Do(request);
}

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
  Result<std::unique_ptr<HttpTransport>> services = HttpTransport::Create(ca_bundle, kConnectTimeout);
  if (!services) return Fail(services.error());
  runtime.services = std::move(*services);
  Result<std::unique_ptr<HttpTransport>> metadata = HttpTransport::Create({}, kMetadataConnectTimeout);
  if (!metadata) return Fail(metadata.error());
  runtime.metadata = std::move(*metadata);
  Result<std::unique_ptr<HttpTransport>> container = HttpTransport::Create({}, kConnectTimeout);
  if (!container) return Fail(container.error());
  runtime.container = std::move(*container);
  return runtime;
}

}  // namespace platform::aws
