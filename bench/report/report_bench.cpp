// FillReport with the built-in file template over an answer of 1,000 groups
// of 10 nodes each: time per node and bytes allocated per rendering.
//
//   build-release/bench/report/bench_report

#include <benchmark/benchmark.h>

#include "src/common/report.h"
#include "tests/support/alloc_counter.h"

namespace tarnwatch::common {
namespace {

// Gives each node its own address for the sizes used here: the group index is split over the
// second and third octets and the node index, plus one, fills the last. Group 999, node 9 becomes
// 10.3.231.10.
Groups MakeAnswer(int groups, int nodes_per_group) {
  Groups g;
  g.Time = platform::Time::Now();
  g.Command = "tarnwatch dns --nodefile /etc/haproxy/nodes.cfg";
  for (int i = 0; i < groups; ++i) {
    Group group{"service-" + std::to_string(i), {}};
    for (int j = 0; j < nodes_per_group; ++j) {
      const auto ip = platform::net::IP::V4(10, static_cast<uint8_t>(i / 256), static_cast<uint8_t>(i % 256),
                                            static_cast<uint8_t>(j + 1));
      group.Nodes.push_back(Node{"node-" + std::to_string(i) + "-" + std::to_string(j), "http", 8080, ip});
    }
    g.List.push_back(std::move(group));
  }
  return g;
}

void BM_FillReportBuiltInTemplate(benchmark::State& state) {
  const Groups answer = MakeAnswer(1000, 10);
  const std::shared_ptr<ReportTemplate> report = InitReportTemplate("", "/tmp/out").value();
  size_t bytes = 0;
  size_t allocations = 0;
  size_t output = 0;
  for (auto _ : state) {
    // The counters are read right around one rendering, so building the answer and the template
    // stays out of the figures. The results are overwritten in each iteration, so the last
    // rendering is the one reported.
    const long b0 = testsupport::AllocatedBytes();
    const long a0 = testsupport::Allocations();
    platform::Result<std::string> text = report->FillReport(answer);
    bytes = static_cast<size_t>(testsupport::AllocatedBytes() - b0);
    allocations = static_cast<size_t>(testsupport::Allocations() - a0);
    output = text->size();
    benchmark::DoNotOptimize(text);
  }
  // 10000 is the node count of MakeAnswer(1000, 10) and must change with it. kIsRate divides the
  // nodes rendered by the elapsed time, and kInvert turns that into time per node.
  state.counters["ns_per_node"] =
      benchmark::Counter(10000.0 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes_allocated"] = static_cast<double>(bytes);
  state.counters["allocations"] = static_cast<double>(allocations);
  state.counters["output_bytes"] = static_cast<double>(output);
}
BENCHMARK(BM_FillReportBuiltInTemplate)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnwatch::common

BENCHMARK_MAIN();
