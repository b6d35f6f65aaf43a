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

#include "bench/support/endpoints_document.h"
#include "bench/support/resident.h"
#include "platform/json/decode.h"
#include "platform/json/testdata/endpoints.h"

namespace {

using platform::json::testdata::EndpointsList;
using platform::json::testdata::WatchEvent;

constexpr int kItems = 10'000;

const std::string& Document() {
  static const std::string doc = benchsupport::MakeEndpointsList(kItems);
  return doc;
}

void BM_MemoryOfOneDecoding(benchmark::State& state) {
  std::string doc = Document();
  doc.reserve(doc.size() + 64);
  for ([[maybe_unused]] auto _ : state) {
    malloc_trim(0);
    if (!benchsupport::ResetPeak()) {
      state.SkipWithError("cannot reset the peak resident set (/proc/self/clear_refs)");
      return;
    }
    const benchsupport::Resident before = benchsupport::ReadResident();
    EndpointsList list;
    if (platform::Error err = platform::json::DecodeInPlace(doc, list)) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    const benchsupport::Resident after = benchsupport::ReadResident();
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
  benchsupport::AppendEndpointsMembers(line, 42);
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
