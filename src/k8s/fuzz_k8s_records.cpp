// libFuzzer target: decodes the input as the answer to the list request and
// as one line of the watch stream, with a fresh decoder and with one kept
// from input to input as the source keeps its own, and builds groups from
// what decodes. Checks that every way of decoding gives the same records or
// the same error and leaves the text as it was, that a document that decodes
// nests no deeper than kMaxDepth while one refused for its nesting is too
// deep at the offset named, and that finding groups through the index gives
// what the plain search gives; and that the listing decoded as the source
// decodes it, its objects made into groups one by one, fails alike or gives
// the same groups, whether read whole or window by window, as a whole text
// or as it arrives in pieces.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/decode.h"
#include "platform/json/streamed_list.h"
#include "src/common/compare.h"
#include "src/common/conf.h"
#include "src/common/node.h"
#include "src/k8s/groups.h"
#include "src/k8s/records.h"

namespace {

using platform::Error;
using platform::json::kMaxDepth;
using tarnwatch::common::GenericConf;
using tarnwatch::common::Groups;
using tarnwatch::k8s::Endpoints;
using tarnwatch::k8s::EndpointsList;
using tarnwatch::k8s::EndpointsListing;
using tarnwatch::k8s::GroupBuilder;
using tarnwatch::k8s::Subset;

// What the records keep, as text, to compare two decodings.
void Describe(const std::vector<Subset>& subsets, std::string& out) {
  for (const Subset& subset : subsets) {
    out += "subset";
    for (const auto& address : subset.Addresses) out += " " + address.IP + "/" + address.TargetRef.Name;
    for (const auto& port : subset.Ports) out += " " + std::to_string(port.Port) + "/" + port.Protocol;
    out += "\n";
  }
}

std::string Describe(const EndpointsList& list) {
  std::string out = list.Metadata.ResourceVersion + "\n";
  for (const auto& item : list.Items) {
    out += "item " + item.Metadata.Name + "\n";
    Describe(item.Subsets, out);
  }
  return out;
}

std::string Describe(const Endpoints& event) {
  std::string out = event.Type + " " + event.Object.Metadata.Name + "\n";
  Describe(event.Object.Subsets, out);
  return out;
}

// The nesting of arrays and objects after text[0, end), skipping strings.
size_t DepthAt(std::string_view text, size_t end, size_t* deepest = nullptr) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < end && i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
      if (deepest != nullptr && depth > *deepest) *deepest = depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return depth;
}

// The checks that hold for any record: a document that decodes nests at most
// kMaxDepth levels; one refused for its nesting has an array or object at
// the offset named, kMaxDepth levels down.
void CheckNesting(std::string_view text, const Error& err) {
  if (!err.Failed()) {
    size_t deepest = 0;
    DepthAt(text, text.size(), &deepest);
    if (deepest > kMaxDepth) abort();
    return;
  }
  constexpr std::string_view kTooDeep = "json: the document nests too deeply at offset ";
  const std::string& message = err.Message();
  if (!message.starts_with(kTooDeep)) return;
  const size_t offset = std::stoul(message.substr(kTooDeep.size()));
  if (offset >= text.size() || (text[offset] != '[' && text[offset] != '{')) abort();
  if (DepthAt(text, offset) != kMaxDepth) abort();
}

// Decodes text into a T in every way; all must agree. Returns the error.
template <typename T>
Error DecodeEveryWay(std::string_view text, platform::json::Decoder& kept, T& out) {
  const Error fresh = platform::json::Decode(text, out);
  T again;
  const Error reused = kept.Decode(text, again);
  std::string copy(text);
  T in_place;
  const Error reused_in_place = kept.DecodeInPlace(copy, in_place);
  if (copy != text) abort();
  if (fresh.Message() != reused.Message() || fresh.Message() != reused_in_place.Message()) abort();
  if (!fresh.Failed() && (Describe(out) != Describe(again) || Describe(out) != Describe(in_place))) abort();
  CheckNesting(text, fresh);
  return fresh;
}

// Every group named once, each node with the protocol and port asked for,
// and the same groups in the same order from both ways of finding them.
void CheckGroups(const GenericConf& conf, const Groups& indexed, const Groups& plain) {
  if (indexed.List.size() != plain.List.size()) abort();
  for (size_t i = 0; i < indexed.List.size(); ++i) {
    const auto& group = indexed.List[i];
    if (group.Name != plain.List[i].Name || group.Nodes.size() != plain.List[i].Nodes.size()) abort();
    for (size_t j = 0; j < group.Nodes.size(); ++j) {
      const auto& node = group.Nodes[j];
      if (tarnwatch::common::CompareNodes(node, plain.List[i].Nodes[j]).Failed()) abort();
      if (node.Name.empty() || node.IP.empty() || node.Proto != conf.Protocol) abort();
      if (conf.Port != 0 && node.Port != static_cast<uint64_t>(conf.Port)) abort();
      if (conf.AddressFamily == tarnwatch::common::kIPv4Only && !node.IP.IsV4()) abort();
    }
    for (size_t j = 0; j < i; ++j) {
      if (indexed.List[j].Name == group.Name) abort();
    }
  }
}

struct Source {
  std::unique_ptr<GenericConf> conf;
  std::unique_ptr<GroupBuilder> builder;
};

// Two settings: every object with the first TCP port, kept when this machine
// is among its nodes; and port 80, IPv4 only, the groups "web" and "db".
std::vector<Source>* MakeSources() {
  auto* sources = new std::vector<Source>();
  auto by_host = tarnwatch::common::NewGenConf("tarnwatch", "k8s");
  by_host->Port = 0;
  by_host->Host = "web-0";
  auto named = tarnwatch::common::NewGenConf("tarnwatch", "k8s");
  named->Port = 80;
  named->Protocol = "https";
  named->AddressFamily = tarnwatch::common::kIPv4Only;
  (void)named->SearchGroups.Set("web");
  (void)named->SearchGroups.Set("db");
  for (auto* conf : {&by_host, &named}) {
    auto builder = std::make_unique<GroupBuilder>(**conf);
    sources->push_back(Source{std::move(*conf), std::move(builder)});
  }
  return sources;
}

// The groups of the listing, filtered.
Groups BuildGroups(const Source& source, const EndpointsList& list) {
  const GenericConf& conf = *source.conf;
  Groups indexed;
  Groups plain;
  for (const std::string& name : conf.SearchGroups) {
    indexed.AddNode(name);
    plain.AddNode(name);
  }
  tarnwatch::k8s::GroupIndex index = tarnwatch::k8s::IndexGroups(indexed);
  for (const auto& item : list.Items) {
    source.builder->UpdateEndpointList(indexed, item.Metadata.Name, item.Subsets, &index);
    source.builder->UpdateEndpointList(plain, item.Metadata.Name, item.Subsets);
  }
  for (const auto& [name, at] : index) {
    if (at >= indexed.List.size() || indexed.List[at].Name != name) abort();
  }
  for (Groups* groups : {&indexed, &plain}) {
    source.builder->FilterGroupSlice(*groups);
    groups->FilterAF(conf.AddressFamily);
  }
  CheckGroups(conf, indexed, plain);
  return indexed;
}

// How a listing is decoded into ListedGroups: whole, window by window from
// the whole text, and window by window as it arrives in pieces.
enum class Way { kWhole, kInPieces, kStreamed };

// The listing decoded one way into listing; none when the way lost its
// outcome (then the source reads the listing again whole).
std::optional<Error> DecodeListing(Way way, std::string_view text, size_t window, EndpointsListing& listing) {
  static platform::json::Decoder* decoder = new platform::json::Decoder();
  switch (way) {
    case Way::kWhole: return platform::json::Decode(text, listing);
    case Way::kInPieces: {
      std::string copy(text);
      const Error e = decoder->DecodeInPieces(copy, listing, "items", listing.Items, window);
      if (copy != text) abort();
      return e;
    }
    case Way::kStreamed: {
      platform::json::StreamedList streamed(*decoder, listing, "items", listing.Items, window);
      // Pieces of a size unrelated to the window's.
      const size_t piece = window / 2 + 3;
      for (size_t at = 0; at < text.size(); at += piece) {
        if (!streamed.Add(text.substr(at, piece))) break;
      }
      return streamed.Finish();
    }
  }
  return std::nullopt;
}

// The listing as the source reads it, each object given to ListedGroups as
// it is decoded, whole or window by window: the same error as decoding an
// EndpointsList, and the same groups once filtered, whether the groups that
// the filter drops are kept until then or not.
void CheckListing(const Source& source, std::string_view text, const Error& want, const EndpointsList& list,
                  const Groups* groups) {
  const GenericConf& conf = *source.conf;
  struct Reading {
    Way way;
    size_t window;
  };
  constexpr Reading kReadings[] = {{Way::kWhole, 0},
                                   {Way::kInPieces, 16},
                                   {Way::kInPieces, 200},
                                   {Way::kStreamed, 16},
                                   {Way::kStreamed, 200}};
  for (const Reading& reading : kReadings) {
    for (const bool drop_unkept : {false, true}) {
      Groups start;
      for (const std::string& name : conf.SearchGroups) start.AddNode(name);
      tarnwatch::k8s::ListedGroups listed(*source.builder, start, drop_unkept);
      EndpointsListing listing;
      listing.Items.sink = &listed;
      const std::optional<Error> got = DecodeListing(reading.way, text, reading.window, listing);
      // A lost outcome is no fault: the source then reads the listing again
      // whole (a text with many "}," in its strings may be lost while valid).
      if (!got.has_value()) continue;
      if (got->Message() != want.Message()) abort();
      if (got->Failed() || groups == nullptr) continue;
      if (listing.Metadata.ResourceVersion != list.Metadata.ResourceVersion) abort();
      Groups& built = listed.Groups();
      source.builder->FilterGroupSlice(built);
      built.FilterAF(conf.AddressFamily);
      CheckGroups(conf, built, *groups);
    }
  }
}

void ApplyEvent(const Source& source, const Endpoints& event) {
  const GenericConf& conf = *source.conf;
  Groups current;
  for (const std::string& name : conf.SearchGroups) current.AddNode(name);
  const bool deleted = event.Type == "DELETED";
  if (!deleted && event.Type != "ADDED" && event.Type != "MODIFIED") return;
  source.builder->UpdateEndpointList(current, event.Object.Metadata.Name,
                                     deleted ? std::vector<Subset>() : event.Object.Subsets);
  source.builder->FilterGroupSlice(current);
  current.FilterAF(conf.AddressFamily);
  CheckGroups(conf, current, current);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static platform::json::Decoder* kept = new platform::json::Decoder();
  static const std::vector<Source>* sources = MakeSources();
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);

  EndpointsList list;
  const Error listed = DecodeEveryWay(text, *kept, list);
  for (const Source& source : *sources) {
    if (listed.Failed()) {
      CheckListing(source, text, listed, list, nullptr);
    } else {
      const Groups groups = BuildGroups(source, list);
      CheckListing(source, text, listed, list, &groups);
    }
  }
  Endpoints event;
  if (!DecodeEveryWay(text, *kept, event).Failed()) {
    for (const Source& source : *sources) ApplyEvent(source, event);
  }
  return 0;
}
