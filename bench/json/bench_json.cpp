// Decoding speed and memory of a Kubernetes EndpointsList answer.
//
//   bench_json --benchmark_filter=.
//
// Speed is reported as bytes_per_second of JSON text. The memory benchmark
// reports, in MB and as multiples of the document size, how far the resident
// set rose during one decoding (peak), how much of it the records kept
// (records) and the difference (parser: the decoder's own working memory).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <fstream>
#include <string>

#include "platform/json/decode.h"
#include "platform/json/testdata/endpoints.h"

namespace {

using platform::json::testdata::EndpointsList;
using platform::json::testdata::WatchEvent;

constexpr int kItems = 10'000;

// The members of one Endpoints object as the API server writes them:
// compact, 3 ready addresses with their pods and 2 TCP ports.
void AppendEndpointsMembers(std::string& out, int i) {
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

std::string MakeEndpointsList(int items) {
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

const std::string& Document() {
  static const std::string doc = MakeEndpointsList(kItems);
  return doc;
}

// Resident set size and its peak so far, in bytes, from /proc/self/status.
struct Resident {
  double now = 0;
  double peak = 0;
};

Resident ReadResident() {
  std::ifstream status("/proc/self/status");
  Resident r;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) r.now = std::stod(line.substr(6)) * 1024;
    if (line.starts_with("VmHWM:")) r.peak = std::stod(line.substr(6)) * 1024;
  }
  return r;
}

// Makes the peak start again from the current resident set.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

void BM_MemoryOfOneDecoding(benchmark::State& state) {
  std::string doc = Document();
  doc.reserve(doc.size() + 64);
  for ([[maybe_unused]] auto _ : state) {
    malloc_trim(0);
    if (!ResetPeak()) {
      state.SkipWithError("cannot reset the peak resident set (/proc/self/clear_refs)");
      return;
    }
    const Resident before = ReadResident();
    EndpointsList list;
    if (platform::Error err = platform::json::DecodeInPlace(doc, list)) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    const Resident after = ReadResident();
    const double size = static_cast<double>(doc.size());
    const double peak = after.peak - before.now;
    const double kept = after.now - before.now;
    state.counters["doc_MB"] = size / 1e6;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["records_MB"] = kept / 1e6;
    state.counters["parser_MB"] = (peak - kept) / 1e6;
    state.counters["peak_x_doc"] = peak / size;
    state.counters["parser_x_doc"] = (peak - kept) / size;
  }
}
BENCHMARK(BM_MemoryOfOneDecoding)->Iterations(1)->Unit(benchmark::kMillisecond);

// Freeing the records is the caller's business, later: not timed.
void DestroyUntimed(benchmark::State& state, EndpointsList& list) {
  state.PauseTiming();
  list = EndpointsList();
  state.ResumeTiming();
}

void BM_DecodeEndpointsList(benchmark::State& state) {
  std::string doc = Document();
  for ([[maybe_unused]] auto _ : state) {
    EndpointsList list;
    if (platform::Error err = platform::json::DecodeInPlace(doc, list)) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(list);
    DestroyUntimed(state, list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["items"] = kItems;
  state.counters["doc_MB"] = static_cast<double>(doc.size()) / 1e6;
}
BENCHMARK(BM_DecodeEndpointsList)->Unit(benchmark::kMillisecond);

// As above with one decoder for all runs, as a program that lists again and
// again keeps it: the parser's buffers are allocated and first touched once.
void BM_DecodeEndpointsListReusingDecoder(benchmark::State& state) {
  std::string doc = Document();
  platform::json::Decoder decoder;
  for ([[maybe_unused]] auto _ : state) {
    EndpointsList list;
    if (platform::Error err = decoder.DecodeInPlace(doc, list)) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(list);
    DestroyUntimed(state, list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_DecodeEndpointsListReusingDecoder)->Unit(benchmark::kMillisecond);

// As above, with the copy into a padded buffer that Decode makes.
void BM_DecodeEndpointsListCopying(benchmark::State& state) {
  const std::string& doc = Document();
  for ([[maybe_unused]] auto _ : state) {
    EndpointsList list;
    if (platform::Error err = platform::json::Decode(doc, list)) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(list);
    DestroyUntimed(state, list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_DecodeEndpointsListCopying)->Unit(benchmark::kMillisecond);

// One line of a watch stream, decoded on its own (json::Decode) or by a
// decoder kept for the whole stream.
std::string WatchLine() {
  std::string line = R"({"type":"MODIFIED","object":{"kind":"Endpoints","apiVersion":"v1",)";
  AppendEndpointsMembers(line, 42);
  line += "}}\n";
  return line;
}

void BM_DecodeWatchLine(benchmark::State& state) {
  const std::string line = WatchLine();
  for ([[maybe_unused]] auto _ : state) {
    WatchEvent event;
    if (platform::Error err = platform::json::Decode(line, event)) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(event);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DecodeWatchLine);

void BM_DecodeWatchLineReusingDecoder(benchmark::State& state) {
  const std::string line = WatchLine();
  platform::json::Decoder decoder;
  for ([[maybe_unused]] auto _ : state) {
    WatchEvent event;
    if (platform::Error err = decoder.Decode(line, event)) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(event);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DecodeWatchLineReusingDecoder);

}  // namespace

BENCHMARK_MAIN();
