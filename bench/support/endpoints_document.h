#pragma once

// A Kubernetes EndpointsList as the API server writes it, for benchmarks:
// compact, each object with 3 ready addresses with their pods and 2 TCP ports.

#include <fmt/format.h>

#include <iterator>
#include <string>

namespace benchsupport {

// The members of one Endpoints object as the API server writes them:
// compact, 3 ready addresses with their pods and 2 TCP ports.
inline void AppendEndpointsMembers(std::string& out, int i) {
  const std::string name = fmt::format("service-{:05d}", i);
  fmt::format_to(
      std::back_inserter(out),
      R"("metadata":{{"name":"{0}","namespace":"prod","selfLink":"/api/v1/namespaces/prod/endpoints/{0}",)"
      R"("uid":"763fe50e-8d71-11e5-a206-42010a{1:06x}","resourceVersion":"{2}",)"
      R"("creationTimestamp":"2015-11-17T21:23:35Z","labels":{{"app":"{0}"}}}},"subsets":[{{"addresses":[)",
      name, i, 17147786 + i);
  for (int a = 0; a < 3; ++a) {
    if (a > 0) out += ',';
    fmt::format_to(std::back_inserter(out),
                   R"({{"ip":"10.{0}.{1}.{2}","nodeName":"gke-pool-1-node-{2}","targetRef":{{"kind":"Pod",)"
                   R"("namespace":"prod","name":"{3}-{4:05x}","uid":"0b598c6e-9f9b-11e5-94e8-42{5:010x}",)"
                   R"("resourceVersion":"{6}"}}}})",
                   i / 256 % 256, i % 256, a + 2, name, i * 3 + a, i * 3 + a, 17147785 + i);
  }
  out +=
      R"(],"ports":[{"name":"http","port":8080,"protocol":"TCP"},{"name":"metrics","port":9090,"protocol":"TCP"}]}])";
}

inline std::string MakeEndpointsList(int items) {
  std::string out =
      R"({"kind":"EndpointsList","apiVersion":"v1","metadata":{"selfLink":"/api/v1/namespaces/prod/endpoints",)"
      R"("resourceVersion":"17575669"},"items":[)";
  for (int i = 0; i < items; ++i) {
    out += i > 0 ? ",{" : "{";
    AppendEndpointsMembers(out, i);
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace benchsupport
