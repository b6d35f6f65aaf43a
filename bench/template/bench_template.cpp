// Benchmarks of platform/template with the daemon's binding of its answer
// (src/common/report_binding.h): rendering the daemon's built-in file
// template over 1,000 groups of 10 nodes into memory, an HAProxy-style
// template over the same answer, and parsing the file template.
//
//   build-release/bench/template/bench_template
//
// Counters: time_per_node (CPU time of one rendering / 10,000 nodes), heap
// allocations and bytes allocated per rendering, with a fresh output string
// each time (FreshOutput: includes the output buffer) or a reused one.

#include <benchmark/benchmark.h>

#include <string>

#include "platform/net/ip.h"
#include "platform/template/template.h"
#include "src/common/report.h"
#include "src/common/report_binding.h"
#include "tests/support/alloc_counter.h"

namespace {

using namespace platform::text_template;  // NOLINT(google-build-using-namespace)
using platform::net::IP;
using tarnwatch::common::Group;
using tarnwatch::common::Groups;
using tarnwatch::common::Node;

// These sizes set both the answer and the divisor of time_per_node, so changing them keeps the
// per-node figure comparable.
constexpr int kGroups = 1000;
constexpr int kNodes = 10;

// 2001:db8::a:b
IP V6(uint16_t a, uint16_t b) {
  // The two groups are written high byte first, as an IPv6 address is laid out: a = 999 (0x03e7)
  // and b = 3 give 2001:db8::3e7:3.
  const uint8_t bytes[16] = {0x20,
                             0x01,
                             0x0d,
                             0xb8,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             static_cast<uint8_t>(a >> 8),
                             static_cast<uint8_t>(a),
                             static_cast<uint8_t>(b >> 8),
                             static_cast<uint8_t>(b)};
  return IP::FromBytes(bytes);
}

// Node i of group g: IPv4 for even i, IPv6 for odd i.
Groups BigAnswer() {
  Groups g;
  // A fixed instant rather than the current time, so that the rendered text does not differ from
  // run to run.
  g.Time = platform::Time::FromUnix(1714564987, 518600000);
  g.Command = "/usr/local/bin/tarnwatch dns --group api --group empty";
  for (int i = 0; i < kGroups; ++i) {
    Group grp{"service-" + std::to_string(i), {}};
    for (int j = 0; j < kNodes; ++j) {
      IP ip = (j % 2 == 0)
                  ? IP::V4(10, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), static_cast<uint8_t>(j))
                  : V6(static_cast<uint16_t>(i), static_cast<uint16_t>(j));
      grp.Nodes.push_back(Node{"node-" + std::to_string(i) + "-" + std::to_string(j), "http", 8080, ip});
    }
    g.List.push_back(std::move(grp));
  }
  return g;
}

// 14 lines in the manner of an HAProxy backend section per group.
constexpr std::string_view kHAProxyTemplate =
    "# generated {{ .Time }}\n"
    "{{- range $grp := .List }}\n"
    "backend {{ $grp.Name }}\n"
    "    mode {{ if eq $grp.Name \"dns\" }}tcp{{ else }}http{{ end }}\n"
    "    balance roundrobin\n"
    "    option httpchk GET /health\n"
    "    {{- range $i, $node := $grp.Nodes }}\n"
    "    server {{ printf \"%s-%d\" $grp.Name $i }} {{ FormatIP $node.IP }}:{{ $node.Port }} check"
    "{{ if eq $node.Proto \"https\" }} ssl verify none{{ end }}"
    "{{ if gt (len $grp.Nodes) 5 }} weight {{ len $grp.Nodes }}{{ end }}\n"
    "    {{- else }}\n"
    "    # no server in {{ $grp.Name }}\n"
    "    {{- end }}\n"
    "{{ end }}";

// Built on the first call and then shared by the rendering benchmarks. Render calls it before its
// loop, so the building is not timed.
const Groups& Answer() {
  static const Groups g = BigAnswer();
  return g;
}

const FuncMap& Funcs() { return tarnwatch::common::ReportFunctions(); }

// Kept in a static because Render takes the text as a string_view, which needs the string to
// outlive the call.
const std::string& FileTemplate() {
  static const std::string text = tarnwatch::common::BuiltInTemplate(false);
  return text;
}

// Parses the template once, then times only its execution over the shared answer. With fresh set,
// every rendering grows a new string; otherwise one string is emptied and filled again, which
// leaves mostly the cost of the template engine itself.
void Render(benchmark::State& state, std::string_view text, bool fresh) {
  auto t = Template::Parse("default", text, Funcs());
  // A template that does not parse ends the benchmark before the loop, with the parser's message
  // as the reason and no counters set.
  if (!t) {
    state.SkipWithError(t.error().Message().c_str());
    return;
  }
  const Value root = tarnwatch::common::ReportRoot(Answer());
  std::string reused;
  long allocs = 0, bytes = 0;
  size_t out_size = 0;
  while (state.KeepRunning()) {
    // Read inside the loop so that each difference spans one rendering; the differences are summed
    // and divided by the iteration count afterwards.
    long a0 = testsupport::Allocations(), b0 = testsupport::AllocatedBytes();
    if (fresh) {
      // Declared inside the iteration, so the allocations made while the string grows are counted
      // each time.
      std::string out;
      platform::Error e = t->Execute(out, root);
      out_size = out.size();
      benchmark::DoNotOptimize(out.data());
      // After SkipWithError the next KeepRunning returns false, so a failed rendering also ends
      // the loop.
      if (e.Failed()) state.SkipWithError(e.Message().c_str());
    } else {
      // clear() drops the text but in practice keeps the capacity, so only the first rendering
      // pays for growing the buffer, and the average spreads that cost over the iterations.
      reused.clear();
      platform::Error e = t->Execute(reused, root);
      out_size = reused.size();
      benchmark::DoNotOptimize(reused.data());
      if (e.Failed()) state.SkipWithError(e.Message().c_str());
    }
    allocs += testsupport::Allocations() - a0;
    bytes += testsupport::AllocatedBytes() - b0;
  }
  const double n = static_cast<double>(state.iterations());
  // Seconds per node, printed with an SI prefix ("169n" is 169 ns).
  state.counters["time_per_node"] =
      benchmark::Counter(static_cast<double>(kGroups * kNodes),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_render"] = static_cast<double>(allocs) / n;
  state.counters["bytes_alloc_per_render"] = static_cast<double>(bytes) / n;
  state.counters["output_bytes"] = static_cast<double>(out_size);
  // Counts a node as one item, so the report also shows nodes per second.
  state.SetItemsProcessed(state.iterations() * kGroups * kNodes);
}

void BM_RenderFileTemplate(benchmark::State& state) { Render(state, FileTemplate(), false); }
void BM_RenderFileTemplateFreshOutput(benchmark::State& state) { Render(state, FileTemplate(), true); }
void BM_RenderHAProxyTemplate(benchmark::State& state) { Render(state, kHAProxyTemplate, false); }

// The function map and the text are fetched before the loop, since the first use of the text
// builds its static copy and that must not be timed as parsing.
void BM_ParseFileTemplate(benchmark::State& state) {
  const FuncMap& funcs = Funcs();
  const std::string& text = FileTemplate();
  while (state.KeepRunning()) {
    auto t = Template::Parse("default", text, funcs);
    benchmark::DoNotOptimize(t);
  }
}

BENCHMARK(BM_RenderFileTemplate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFileTemplateFreshOutput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderHAProxyTemplate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFileTemplate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
