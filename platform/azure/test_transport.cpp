/*
 * Backs a runtime with settable time, recorded waits and scripted answers, and decodes form bodies
 * into a map.
 */
#include "platform/azure/test_transport.h"

namespace platform::azure {

TestRuntime::TestRuntime() {
  // The lambdas hold this, so a copied TestRuntime would still use the original's clock and waits.
  runtime.now = [this] { return now; };
  runtime.sleep = [this](Duration d) { waits.push_back(d); };
  runtime.random = [] { return 0.5; };
  runtime.transport = transport;
}

std::map<std::string, std::string> DecodeForm(std::string_view body) {
  std::map<std::string, std::string> out;
  for (auto& [name, value] : http::test::DecodeForm(body)) out[name] = std::move(value);
  return out;
}

}  // namespace platform::azure
