#pragma once

// Typed decoding of JSON documents into records, with the rules of Go's
// encoding/json:
//
// - members that the record does not declare are ignored (they must still be
//   valid JSON);
// - declared members that are missing keep their values; null keeps a text,
//   number, bool, time or record as it is, empties a list or map, and
//   empties an optional (as it sets a Go pointer to nil);
// - a value whose JSON type does not fit the member (a string for a number, an
//   object for a list), a number outside the member's range (negative or
//   fractional for an unsigned member), a time that is not RFC 3339 text,
//   invalid JSON and text after the document fail the whole decoding; the
//   error names the member's path, as in "items[2].subsets[0].ports[1].port".
//   Members decoded before the failure keep their new values;
// - a document that nests arrays and objects more than kMaxDepth deep fails,
//   in members the record ignores as well; the error gives the offset of the
//   first array or object past the limit, not the path.
//
// Member types: std::string, bool, integers of any width, double,
// platform::Time (RFC 3339 text), records (see fields.h), and std::vector<T>,
// std::map<std::string, T> and std::optional<T> of any of these. An optional
// that holds a value when a non-null value comes decodes into that value, as
// Go decodes into the target of a pointer that is not nil.
//
// Decoding reads the document in place with simdjson's On-Demand API: no tree
// is built next to the records. Decode and DecodeInPlace use a parser of
// their own; a Decoder keeps one from a document to the next.

#include <simdjson.h>

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/json/fields.h"

namespace platform::json {

// A member that a record declares only so that documents where it does not
// fit are refused: its value must have the JSON type that T needs (or be
// null), and is then dropped. Texts are checked without being copied, which
// saves most of the cost of decoding records with many unused members.
template <typename T>
struct Unused {};

// The deepest nesting of arrays and objects that a document may have; the
// document itself is the first level. Reading recurses once per level, at
// some 200 bytes of stack in an optimized build and up to 2.2 KB in a debug
// build with sanitizers: 512 levels take about 100 KB, or a little over 1 MB
// with sanitizers, well inside the 8 MB stack a thread gets by default.
// Kubernetes objects nest a few dozen levels at most. Go's 10,000 levels
// would need over 20 MB with sanitizers.
inline constexpr size_t kMaxDepth = 512;

// Decodes text, which must hold exactly one JSON document (an object for a
// record or a map, an array for a list, or null), into out. The text is
// copied first into a buffer that the parser may read past the end of. The
// parser's buffers are released before returning.
template <typename T>
[[nodiscard]] Error Decode(std::string_view text, T& out);

// As Decode, but reads text where it is: text's capacity may grow (its
// content does not change) so that the parser can read past its end.
template <typename T>
[[nodiscard]] Error DecodeInPlace(std::string& text, T& out);

namespace internal {

using simdjson::ondemand::value;

// What went wrong and where. The innermost decoder says what; each list, map
// and record adds its step of the path while the failure travels back up.
// The recording functions return false so that a decoder can end with
// `return f.Mismatch(...)`.
//
// It also counts the arrays and objects open around the value being read: a
// decoder checks AtLimit before it opens one (an array or object there is a
// level too many), calls Enter when it has opened it and Leave once it has
// read it to the end. A failure ends the decoding, so the ways out after a
// failure need not call Leave.
class Failure {
 public:
  bool Mismatch(std::string_view found, std::string_view want);
  bool OutOfRange(std::string_view number, std::string_view want);
  bool NotRFC3339(std::string_view text);
  bool Syntax(simdjson::error_code code);
  bool TrailingText();
  bool TooDeep();

  bool AtLimit() const { return depth_ == kMaxDepth; }
  void Enter() { ++depth_; }
  void Leave() { --depth_; }

  void AddKey(std::string_view key);
  void AddIndex(size_t index);
  void AddMapKey(std::string_view key);

  // The message; offset is where the parser stopped in the size bytes of the
  // document, shown for invalid JSON when known.
  Error ToError(std::optional<size_t> offset, size_t size) const;

 private:
  enum class Kind { kMismatch, kOutOfRange, kNotRFC3339, kSyntax, kTrailingText, kTooDeep };

  bool Set(Kind kind, std::string_view text = {}, std::string_view want = {});
  // "the document" or "field items[2].metadata".
  std::string Where() const;

  Kind kind_ = Kind::kSyntax;
  std::string text_;  // the JSON type found, the number or the time text
  std::string_view want_;
  simdjson::error_code code_ = simdjson::SUCCESS;
  std::vector<std::string> steps_;  // innermost first
  size_t depth_ = 0;
};

// Decoders of the leaf types.
bool DecodeValue(value& v, std::string& out, Failure& f);
bool DecodeValue(value& v, Unused<std::string>& out, Failure& f);
bool DecodeValue(value& v, bool& out, Failure& f);
bool DecodeValue(value& v, double& out, Failure& f);
bool DecodeValue(value& v, Time& out, Failure& f);
// The integers: out is left empty when v is null.
bool DecodeSigned(value& v, int64_t lo, int64_t hi, std::string_view type, std::optional<int64_t>& out,
                  Failure& f);
bool DecodeUnsigned(value& v, uint64_t hi, std::string_view type, std::optional<uint64_t>& out, Failure& f);

// Checks that v is valid JSON and moves past it.
bool SkipValue(value& v, Failure& f);

// Opens v as an object or array and enters it (see Failure). kNull means v
// was null.
enum class Opened { kOpen, kNull, kFailed };
Opened OpenObject(value& v, simdjson::ondemand::object& out, Failure& f);
Opened OpenArray(value& v, simdjson::ondemand::array& out, Failure& f);

// The key and value of one object member, or of one array element.
bool ReadMember(simdjson::simdjson_result<simdjson::ondemand::field>& member, std::string_view& key,
                value& out, Failure& f);
bool ReadElement(simdjson::simdjson_result<value>& element, value& out, Failure& f);

template <typename I>
concept Integer = std::integral<I> && !std::same_as<I, bool>;

template <Integer I>
constexpr std::string_view IntegerName() {
  constexpr std::string_view kSigned[] = {"int8", "int16", "int32", "int64"};
  constexpr std::string_view kUnsigned[] = {"uint8", "uint16", "uint32", "uint64"};
  constexpr size_t kIndex = sizeof(I) == 1 ? 0 : sizeof(I) == 2 ? 1 : sizeof(I) == 4 ? 2 : 3;
  return std::is_signed_v<I> ? kSigned[kIndex] : kUnsigned[kIndex];
}

template <Integer I>
bool DecodeValue(value& v, I& out, Failure& f) {
  if constexpr (std::is_signed_v<I>) {
    std::optional<int64_t> n;
    if (!DecodeSigned(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), IntegerName<I>(), n,
                      f)) {
      return false;
    }
    if (n) out = static_cast<I>(*n);
  } else {
    std::optional<uint64_t> n;
    if (!DecodeUnsigned(v, std::numeric_limits<I>::max(), IntegerName<I>(), n, f)) return false;
    if (n) out = static_cast<I>(*n);
  }
  return true;
}

template <typename E>
bool DecodeValue(value& v, std::vector<E>& list, Failure& f);
template <typename E>
bool DecodeValue(value& v, std::map<std::string, E>& map, Failure& f);
template <typename E>
bool DecodeValue(value& v, std::optional<E>& out, Failure& f);
template <Record T>
bool DecodeValue(value& v, T& record, Failure& f);

// Whether v is null; a null is read past, any other value is left to read.
// Fails on invalid JSON.
bool ReadNull(value& v, bool& is_null, Failure& f);

// Other unused members are decoded into a scratch value that is dropped.
template <typename T>
bool DecodeValue(value& v, Unused<T>&, Failure& f) {
  T scratch{};
  return DecodeValue(v, scratch, f);
}

// Decodes v into the member of record whose key is key, or checks and skips v
// when the record declares no such member.
template <Record T>
bool DecodeMember(T& record, std::string_view key, value& v, Failure& f) {
  bool known = false;
  bool ok = true;
  auto try_field = [&](const auto& field) {
    if (known || field.key != key) return;
    known = true;
    ok = DecodeValue(v, record.*field.member, f);
  };
  std::apply([&](const auto&... fields) { (try_field(fields), ...); }, T::kJsonFields.members);
  return known ? ok : SkipValue(v, f);
}

template <Record T>
bool DecodeValue(value& v, T& record, Failure& f) {
  simdjson::ondemand::object object;
  switch (OpenObject(v, object, f)) {
    case Opened::kOpen: break;
    case Opened::kNull: return true;
    case Opened::kFailed: return false;
  }
  for (auto member : object) {
    std::string_view key;
    value item;
    if (!ReadMember(member, key, item, f)) return false;
    if (!DecodeMember(record, key, item, f)) {
      f.AddKey(key);
      return false;
    }
  }
  f.Leave();
  return true;
}

template <typename E>
bool DecodeValue(value& v, std::vector<E>& list, Failure& f) {
  simdjson::ondemand::array array;
  switch (OpenArray(v, array, f)) {
    case Opened::kOpen: break;
    case Opened::kNull: list.clear(); return true;
    case Opened::kFailed: return false;
  }
  list.clear();
  size_t index = 0;
  for (auto element : array) {
    value item;
    if (!ReadElement(element, item, f) || !DecodeValue(item, list.emplace_back(), f)) {
      f.AddIndex(index);
      return false;
    }
    ++index;
  }
  f.Leave();
  return true;
}

template <typename E>
bool DecodeValue(value& v, std::map<std::string, E>& map, Failure& f) {
  simdjson::ondemand::object object;
  switch (OpenObject(v, object, f)) {
    case Opened::kOpen: break;
    case Opened::kNull: map.clear(); return true;
    case Opened::kFailed: return false;
  }
  for (auto member : object) {
    std::string_view key;
    value item;
    if (!ReadMember(member, key, item, f)) return false;
    E element{};
    if (!DecodeValue(item, element, f)) {
      f.AddMapKey(key);
      return false;
    }
    map.insert_or_assign(std::string(key), std::move(element));
  }
  f.Leave();
  return true;
}

template <typename E>
bool DecodeValue(value& v, std::optional<E>& out, Failure& f) {
  bool is_null = false;
  if (!ReadNull(v, is_null, f)) return false;
  if (is_null) {
    out.reset();
    return true;
  }
  if (!out) out.emplace();
  return DecodeValue(v, *out, f);
}

template <typename T>
constexpr std::string_view DocumentTypeName() {
  if constexpr (Record<T>) {
    return "object";
  } else if constexpr (requires(T t) { t.emplace_back(); }) {
    return "array";
  } else {
    return "object";
  }
}

using RootDecoder = bool (*)(value& root, void* out, Failure& f);

template <typename T>
bool DecodeRoot(value& root, void* out, Failure& f) {
  return DecodeValue(root, *static_cast<T*>(out), f);
}

}  // namespace internal

// Decodes one document after another with the same parser, which keeps its
// buffers. A fresh parser reserves about six bytes of address space per byte
// of document (the structural index and room for unescaped strings) and
// faults in the pages it touches, some 0.7 bytes per byte for Kubernetes
// objects; a kept one does that once. Worth it for the lines of a stream and
// for repeated large documents; the memory stays with the decoder, in
// proportion to the largest document it has seen. Decode keeps its copy of
// the text as well.
class Decoder {
 public:
  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  template <typename T>
  [[nodiscard]] Error Decode(std::string_view text, T& out) {
    SetCopy(text);
    return Run(copy_.data(), text.size(), copy_.size(), &out, &internal::DecodeRoot<T>,
               internal::DocumentTypeName<T>());
  }

  template <typename T>
  [[nodiscard]] Error DecodeInPlace(std::string& text, T& out) {
    AddPadding(text);
    return Run(text.data(), text.size(), text.capacity(), &out, &internal::DecodeRoot<T>,
               internal::DocumentTypeName<T>());
  }

 private:
  // Copies text into copy_, followed by zeroed padding.
  void SetCopy(std::string_view text);
  // Gives text the padding the parser reads, without changing its content.
  static void AddPadding(std::string& text);

  // Parses the size bytes at data, which may be read up to capacity, and
  // hands the root value to decode.
  Error Run(const char* data, size_t size, size_t capacity, void* out, internal::RootDecoder decode,
            std::string_view want);

  simdjson::ondemand::parser parser_;
  std::string copy_;
};

template <typename T>
Error Decode(std::string_view text, T& out) {
  Decoder decoder;
  return decoder.Decode(text, out);
}

template <typename T>
Error DecodeInPlace(std::string& text, T& out) {
  Decoder decoder;
  return decoder.DecodeInPlace(text, out);
}

}  // namespace platform::json
