#include "platform/azure/transport.h"

#include <random>
#include <thread>

namespace platform::azure {

Result<std::unique_ptr<HttpTransport>> HttpTransport::Create(Duration connect_timeout) {
  http::ClientOptions options;
  options.connect_timeout = connect_timeout;
  Result<http::Client> client = http::Client::Create(std::move(options));
  if (!client) return Fail(client.error());
  return std::unique_ptr<HttpTransport>(new HttpTransport(std::move(*client)));
}

Result<http::Response> HttpTransport::Do(const http::Request& request) {
  const std::lock_guard lock(mu_);
  if (request.timeout) return client_.Do(request);
  http::Request limited = request;
  limited.timeout = kRequestTimeout;
  return client_.Do(limited);
}

Result<Runtime> Runtime::Default() {
  Runtime runtime;
  runtime.sleep = [](Duration d) { std::this_thread::sleep_for(d); };
  auto engine = std::make_shared<std::mutex>();
  auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
  runtime.random = [engine, generator] {
    const std::lock_guard lock(*engine);
    return std::uniform_real_distribution<double>(0.0, 1.0)(*generator);
  };
  Result<std::unique_ptr<HttpTransport>> transport = HttpTransport::Create();
  if (!transport) return Fail(transport.error());
  runtime.transport = std::move(*transport);
  return runtime;
}

}  // namespace platform::azure
