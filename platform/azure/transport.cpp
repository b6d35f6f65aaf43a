/*
 * Builds the Runtime that real Azure calls run on, with sleep, random numbers and an HTTP
 * transport; if the transport cannot be created, there is no Runtime.
 */
#include "platform/azure/transport.h"

#include <mutex>
#include <random>
#include <thread>

namespace platform::azure {

Result<Runtime> Runtime::Default() {
  Runtime runtime;
  runtime.sleep = [](Duration d) { std::this_thread::sleep_for(d); };
  // std::function needs a copyable callable. Through the shared pointers, copies of a Runtime draw
  // from one generator under one lock.
  auto engine = std::make_shared<std::mutex>();
  auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
  runtime.random = [engine, generator] {
    const std::lock_guard lock(*engine);
    return std::uniform_real_distribution<double>(0.0, 1.0)(*generator);
  };
  http::ClientOptions options;
  options.connect_timeout = kConnectTimeout;
  Result<std::unique_ptr<http::ClientTransport>> transport =
      http::ClientTransport::Create(std::move(options), kRequestTimeout);
  if (!transport) return Fail(transport.error());
  runtime.transport = std::move(*transport);
  return runtime;
}

}  // namespace platform::azure
