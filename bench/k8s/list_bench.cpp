// An EndpointsList of 10,000 objects (3 addresses and 2 ports each) decoded
// into the k8s source's records and turned into groups, as one listing does.
//
//   build-release/bench/k8s/bench_k8s_list
//
// Speed is bytes_per_second of JSON text; the memory benchmark reports how
// far the resident set rose during one listing, in MB and as a multiple of
// the document's size.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "bench/support/endpoints_document.h"
#include "bench/support/resident.h"
#include "platform/json/decode.h"
#include "src/common/conf.h"
#include "src/k8s/groups.h"
#include "src/k8s/records.h"

namespace tarnwatch::k8s {
namespace {

constexpr int kItems = 10'000;

const std::string& Document() {
  static const std::string doc = benchsupport::MakeEndpointsList(kItems);
  return doc;
}

// Every object kept, as with --port 8080 and no group filter.
std::unique_ptr<common::GenericConf> Conf() {
  auto conf = std::make_unique<common::GenericConf>("bench");
  conf->Port = 8080;
  return conf;
}

// One listing: decode, then one group per object.
bool List(platform::json::Decoder& decoder, std::string& doc, const GroupBuilder& builder,
          common::Groups& out, benchmark::State& state) {
  EndpointsList list;
  if (platform::Error e = decoder.DecodeInPlace(doc, list)) {
    state.SkipWithError(e.Message().c_str());
    return false;
  }
  GroupIndex index = IndexGroups(out);
  for (const Item& item : list.Items)
    builder.UpdateEndpointList(out, item.Metadata.Name, item.Subsets, &index);
  return true;
}

void BM_ListingIntoGroups(benchmark::State& state) {
  std::string doc = Document();
  const auto conf = Conf();
  const GroupBuilder builder(*conf);
  platform::json::Decoder decoder;  // kept, as the source keeps it
  size_t nodes = 0;
  for ([[maybe_unused]] auto _ : state) {
    common::Groups groups;
    if (!List(decoder, doc, builder, groups, state)) return;
    nodes = 0;
    for (const common::Group& g : groups.List) nodes += g.Nodes.size();
    benchmark::DoNotOptimize(groups);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["doc_MB"] = static_cast<double>(doc.size()) / 1e6;
  state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_ListingIntoGroups)->Unit(benchmark::kMillisecond);

void BM_DecodeOnly(benchmark::State& state) {
  std::string doc = Document();
  platform::json::Decoder decoder;
  for ([[maybe_unused]] auto _ : state) {
    EndpointsList list;
    if (platform::Error e = decoder.DecodeInPlace(doc, list)) {
      state.SkipWithError(e.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

void BM_MemoryOfOneListing(benchmark::State& state) {
  std::string doc = Document();
  const auto conf = Conf();
  const GroupBuilder builder(*conf);
  for ([[maybe_unused]] auto _ : state) {
    malloc_trim(0);
    if (!benchsupport::ResetPeak()) {
      state.SkipWithError("cannot reset the peak resident set (/proc/self/clear_refs)");
      return;
    }
    const benchsupport::Resident before = benchsupport::ReadResident();
    platform::json::Decoder decoder;  // fresh: its buffers count
    common::Groups groups;
    if (!List(decoder, doc, builder, groups, state)) return;
    const benchsupport::Resident after = benchsupport::ReadResident();
    const double size = static_cast<double>(doc.size());
    state.counters["doc_MB"] = size / 1e6;
    state.counters["peak_MB"] = (after.peak - before.now) / 1e6;
    state.counters["peak_x_doc"] = (after.peak - before.now) / size;
  }
}
BENCHMARK(BM_MemoryOfOneListing)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwatch::k8s

BENCHMARK_MAIN();
