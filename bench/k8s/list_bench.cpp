// An EndpointsList of 10,000 objects (3 addresses and 2 ports each) decoded
// into the k8s source's records and turned into groups, as one listing does;
// then the decoding alone, with the decoder kept (as the source keeps it) or
// made afresh, from a copy of the text or in place, and one line of a watch
// stream; and the floors under them: simdjson's index of the text alone, and
// a walk over every value that keeps nothing.
//
//   build-release/bench/k8s/bench_k8s_list
//
// Speed is bytes_per_second of JSON text. The memory benchmarks report how
// far the resident set rose during one listing or one decoding, in MB and as
// a multiple of the document's size; for the decoding, how much of it the
// records kept (records) and the rest (parser: the decoder's own working
// memory).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <optional>
#include <string_view>

#include "bench/support/endpoints_document.h"
#include "bench/support/resident.h"
#include "platform/json/decode.h"
#include "platform/json/streamed_list.h"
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

// The text as the HTTP client reads a body: in a buffer sized from its
// Content-Length with room for the parser's padding, so that it is decoded
// where it is.
std::string Body() {
  std::string body;
  body.reserve(Document().size() + simdjson::SIMDJSON_PADDING);
  body = Document();
  return body;
}

// One listing as the source makes it: one group per object, built as the
// objects are decoded a window of the text at a time while the text arrives
// in the pieces that libcurl hands over (every group is kept whole here, as
// without a filter).
bool List(platform::json::Decoder& decoder, std::string& doc, const GroupBuilder& builder,
          common::Groups& out, benchmark::State& state) {
  constexpr size_t kPiece = 16 << 10;  // CURL_MAX_WRITE_SIZE
  ListedGroups listed(builder, std::move(out), /*drop_unkept=*/false);
  EndpointsListing list;
  list.Items.sink = &listed;
  platform::json::StreamedList streamed(decoder, list, "items", list.Items);
  for (size_t at = 0; at < doc.size(); at += kPiece) {
    if (!streamed.Add(std::string_view(doc).substr(at, kPiece))) break;
  }
  const std::optional<platform::Error> e = streamed.Finish();
  if (!e.has_value() || e->Failed()) {
    state.SkipWithError(e.has_value() ? e->Message().c_str() : "the listing did not read in windows");
    return false;
  }
  out = std::move(listed.Groups());
  return true;
}

void BM_ListingIntoGroups(benchmark::State& state) {
  std::string doc = Body();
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

// As above from the whole text, read in place (as a listing asked for again
// is read).
void BM_ListingIntoGroupsFromTheWholeText(benchmark::State& state) {
  std::string doc = Body();
  const auto conf = Conf();
  const GroupBuilder builder(*conf);
  platform::json::Decoder decoder;
  for ([[maybe_unused]] auto _ : state) {
    ListedGroups listed(builder, common::Groups(), /*drop_unkept=*/false);
    EndpointsListing list;
    list.Items.sink = &listed;
    if (platform::Error e = decoder.DecodeInPieces(doc, list, "items", list.Items); e.Failed()) {
      state.SkipWithError(e.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(listed.Groups());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ListingIntoGroupsFromTheWholeText)->Unit(benchmark::kMillisecond);

// The floors under any decoding built on simdjson's On-Demand API: its
// first stage alone (the index of the structure, with the UTF-8 check), and
// a walk that visits every value of the listing once and keeps nothing.
size_t Walk(simdjson::ondemand::value v);

size_t WalkObject(simdjson::ondemand::object object) {
  size_t values = 0;
  for (auto field : object) {
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return 0;
    values += Walk(field.value());
  }
  return values;
}

size_t Walk(simdjson::ondemand::value v) {
  simdjson::ondemand::json_type type;
  if (v.type().get(type) != simdjson::SUCCESS) return 0;
  switch (type) {
    case simdjson::ondemand::json_type::object: {
      simdjson::ondemand::object object;
      return v.get_object().get(object) == simdjson::SUCCESS ? 1 + WalkObject(object) : 0;
    }
    case simdjson::ondemand::json_type::array: {
      size_t values = 1;
      for (auto element : v.get_array()) {
        simdjson::ondemand::value item;
        if (element.get(item) != simdjson::SUCCESS) return 0;
        values += Walk(item);
      }
      return values;
    }
    case simdjson::ondemand::json_type::string: {
      std::string_view text;
      return v.get_string().get(text) == simdjson::SUCCESS ? 1 : 0;
    }
    default: return v.raw_json_token().empty() ? 0 : 1;
  }
}

void BM_FloorIndexOnly(benchmark::State& state) {
  std::string doc = Body();
  simdjson::ondemand::parser parser;
  for ([[maybe_unused]] auto _ : state) {
    simdjson::ondemand::document d;
    if (parser.iterate(doc.data(), doc.size(), doc.capacity()).get(d) != simdjson::SUCCESS) {
      state.SkipWithError("the listing does not parse");
      return;
    }
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_FloorIndexOnly)->Unit(benchmark::kMillisecond);

void BM_FloorWalkOnly(benchmark::State& state) {
  std::string doc = Body();
  simdjson::ondemand::parser parser;
  size_t values = 0;
  for ([[maybe_unused]] auto _ : state) {
    simdjson::ondemand::document d;
    simdjson::ondemand::object root;
    if (parser.iterate(doc.data(), doc.size(), doc.capacity()).get(d) != simdjson::SUCCESS ||
        d.get_object().get(root) != simdjson::SUCCESS) {
      state.SkipWithError("the listing does not parse");
      return;
    }
    values = WalkObject(root);
    benchmark::DoNotOptimize(values);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["values"] = static_cast<double>(values);
}
BENCHMARK(BM_FloorWalkOnly)->Unit(benchmark::kMillisecond);

// Decodes text into a fresh T in every iteration with decode(text, out),
// and reports the bytes decoded per second.
template <typename T, typename Decode>
void DecodeEach(benchmark::State& state, std::string& text, Decode decode) {
  for ([[maybe_unused]] auto _ : state) {
    T out;
    if (platform::Error e = decode(text, out); e.Failed()) {
      state.SkipWithError(e.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DecodeOnly(benchmark::State& state) {
  std::string doc = Document();
  platform::json::Decoder decoder;
  DecodeEach<EndpointsList>(state, doc,
                            [&](std::string& text, auto& out) { return decoder.DecodeInPlace(text, out); });
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

// As above with a fresh decoder each time (json::DecodeInPlace): the
// parser's buffers are allocated and first touched on every run.
void BM_DecodeOnlyFreshDecoder(benchmark::State& state) {
  std::string doc = Document();
  DecodeEach<EndpointsList>(
      state, doc, [](std::string& text, auto& out) { return platform::json::DecodeInPlace(text, out); });
}
BENCHMARK(BM_DecodeOnlyFreshDecoder)->Unit(benchmark::kMillisecond);

// As above, with the copy into a padded buffer that json::Decode makes.
void BM_DecodeOnlyFreshDecoderCopying(benchmark::State& state) {
  std::string doc = Document();
  DecodeEach<EndpointsList>(
      state, doc, [](const std::string& text, auto& out) { return platform::json::Decode(text, out); });
}
BENCHMARK(BM_DecodeOnlyFreshDecoderCopying)->Unit(benchmark::kMillisecond);

// One line of a watch stream, decoded by a decoder kept for the whole stream
// (as the source does) or on its own (json::Decode).
std::string WatchLine() {
  std::string line = R"({"type":"MODIFIED","object":{"kind":"Endpoints","apiVersion":"v1",)";
  benchsupport::AppendEndpointsMembers(line, 42);
  line += "}}\n";
  return line;
}

void BM_DecodeWatchLine(benchmark::State& state) {
  std::string line = WatchLine();
  platform::json::Decoder decoder;
  DecodeEach<Endpoints>(state, line,
                        [&](const std::string& text, auto& out) { return decoder.Decode(text, out); });
}
BENCHMARK(BM_DecodeWatchLine);

void BM_DecodeWatchLineFreshDecoder(benchmark::State& state) {
  std::string line = WatchLine();
  DecodeEach<Endpoints>(state, line,
                        [](const std::string& text, auto& out) { return platform::json::Decode(text, out); });
}
BENCHMARK(BM_DecodeWatchLineFreshDecoder);

void BM_MemoryOfOneDecoding(benchmark::State& state) {
  std::string doc = Document();
  doc.reserve(doc.size() + 64);  // the padding: growing the text is not the decoder's memory
  for ([[maybe_unused]] auto _ : state) {
    malloc_trim(0);
    if (!benchsupport::ResetPeak()) {
      state.SkipWithError("cannot reset the peak resident set (/proc/self/clear_refs)");
      return;
    }
    const benchsupport::Resident before = benchsupport::ReadResident();
    EndpointsList list;
    if (platform::Error e = platform::json::DecodeInPlace(doc, list);
        e.Failed()) {  // fresh: its buffers count
      state.SkipWithError(e.Message().c_str());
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

void BM_MemoryOfOneListing(benchmark::State& state) {
  std::string doc = Body();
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
