/*
 * Wires a Runtime whose clock and sleep callbacks point back into this object, which must
 * therefore outlive their use.
 */
#include "platform/aws/test_transport.h"

namespace platform::aws {

TestRuntime::TestRuntime(const std::shared_ptr<Transport>& transport) {
  runtime.now = [this] { return now; };
  runtime.sleep = [this](Duration d) { waits.push_back(d); };
  runtime.random = [] { return 0.5; };
  runtime.services = transport;
  runtime.metadata = transport;
  runtime.container = transport;
}

}  // namespace platform::aws
