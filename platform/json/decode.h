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
// std::map<std::string, T> and std::optional<T> of any of these, and Each<T>
// (a list handed to a Sink element by element). An optional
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

// A list member whose elements are not kept: each one is decoded into a
// fresh T and handed to the sink as soon as it has been read, so that a
// large list never exists as a whole. It follows the rules of a
// std::vector<T> member: a list (or null) in place of the member drops
// whatever the sink was given before (Clear), and an element that fails
// fails the decoding with the same path. Without a sink the elements are
// checked and dropped.
template <typename T>
class Sink {
 public:
  virtual ~Sink() = default;
  // A new list replaces what Add was given before.
  virtual void Clear() = 0;
  // One element; it may be moved from.
  virtual void Add(T& element) = 0;
};

template <typename T>
struct Each {
  Sink<T>* sink = nullptr;
};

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

// The text of the string v when it holds no escape (nearly all of them):
// taken straight from the document, and v read past. False, with v left to
// read, for any other value. Indexing the document checked that every
// string is closed, that its UTF-8 is valid and that it holds no control
// character. Inline, as the members and the keys below: called for most
// values of a document, these are the decoding's inner loop.
inline bool ReadPlainString(value& v, std::string_view& out) {
  // The token runs from the opening quote to the next structural character:
  // the closing quote and any white space after it.
  const std::string_view token = v.raw_json_token();
  if (token.size() < 2 || token.front() != '"') return false;
  size_t close = token.size() - 1;
  while (close > 0 && token[close] != '"') --close;
  if (close == 0) return false;
  const std::string_view text = token.substr(1, close - 1);
  for (const char c : text) {
    if (c == '\\') return false;
  }
  simdjson::ondemand::raw_json_string moved_past;
  if (v.get_raw_json_string().get(moved_past) != simdjson::SUCCESS) return false;
  out = text;
  return true;
}

// Decoders of the leaf types. The strings without escapes are decoded
// inline, the others (and the failures) by the Slow decoders.
bool DecodeStringSlow(value& v, std::string& out, Failure& f);
bool DecodeUnusedStringSlow(value& v, Failure& f);

inline bool DecodeValue(value& v, std::string& out, Failure& f) {
  std::string_view text;
  if (ReadPlainString(v, text)) {
    out.assign(text);
    return true;
  }
  return DecodeStringSlow(v, out, f);
}

inline bool DecodeValue(value& v, Unused<std::string>&, Failure& f) {
  std::string_view text;
  return ReadPlainString(v, text) || DecodeUnusedStringSlow(v, f);
}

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
bool ReadMemberSlow(simdjson::ondemand::field& field, std::string_view& key, value& out, Failure& f);

inline bool ReadMember(simdjson::simdjson_result<simdjson::ondemand::field>& member, std::string_view& key,
                       value& out, Failure& f) {
  simdjson::ondemand::field field;
  if (simdjson::error_code e = std::move(member).get(field)) return f.Syntax(e);
  // As for strings, a key without escapes is read where it is.
  const char* const start = field.key().raw();
  const char* end = start;
  while (*end != '"' && *end != '\\') ++end;
  if (*end == '\\') return ReadMemberSlow(field, key, out, f);
  key = std::string_view(start, static_cast<size_t>(end - start));
  out = field.value();
  return true;
}

inline bool ReadElement(simdjson::simdjson_result<value>& element, value& out, Failure& f) {
  if (simdjson::error_code e = element.get(out)) return f.Syntax(e);
  return true;
}

// A value of T as a fresh T has it, to reset an element that is decoded
// into again: copying it over the element keeps the element's buffers (the
// capacity of its texts and lists).
template <typename T>
const T& Fresh() {
  static const T kFresh{};
  return kFresh;
}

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
bool DecodeValue(value& v, Each<E>& list, Failure& f);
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
    // The length and the first byte tell most keys apart without a call.
    if (known || field.key.size() != key.size() || (!key.empty() && field.key[0] != key[0]) ||
        field.key != key) {
      return;
    }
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
  // The elements already there are decoded into again, as if fresh, so that
  // a list decoded over and over (see Each) keeps its buffers.
  size_t index = 0;
  for (auto element : array) {
    value item;
    if (!ReadElement(element, item, f)) {
      list.resize(index);
      f.AddIndex(index);
      return false;
    }
    if (index < list.size()) {
      list[index] = Fresh<E>();
    } else {
      list.emplace_back();
    }
    if (!DecodeValue(item, list[index], f)) {
      list.resize(index + 1);
      f.AddIndex(index);
      return false;
    }
    ++index;
  }
  list.resize(index);
  f.Leave();
  return true;
}

template <typename E>
bool DecodeValue(value& v, Each<E>& list, Failure& f) {
  simdjson::ondemand::array array;
  switch (OpenArray(v, array, f)) {
    case Opened::kOpen: break;
    case Opened::kNull:
      if (list.sink != nullptr) list.sink->Clear();
      return true;
    case Opened::kFailed: return false;
  }
  if (list.sink != nullptr) list.sink->Clear();
  size_t index = 0;
  E decoded{};  // decoded into again as if fresh: it keeps its buffers
  for (auto element : array) {
    value item;
    if (index > 0) decoded = Fresh<E>();
    if (!ReadElement(element, item, f) || !DecodeValue(item, decoded, f)) {
      f.AddIndex(index);
      return false;
    }
    if (list.sink != nullptr) list.sink->Add(decoded);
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

// Decodes v into a fresh element and hands it to the sink of the list of
// an EachElements<E>; the element decoder of Decoder::DecodeInPieces.
using ElementDecoder = bool (*)(value& v, void* elements, Failure& f);

template <typename E>
struct EachElements {
  Each<E>& list;
  E decoded{};  // decoded into again as if fresh: it keeps its buffers
  bool first = true;
};

template <typename E>
bool DecodeElement(value& v, void* elements, Failure& f) {
  auto& each = *static_cast<EachElements<E>*>(elements);
  if (!each.first) each.decoded = Fresh<E>();
  each.first = false;
  if (!DecodeValue(v, each.decoded, f)) return false;
  if (each.list.sink != nullptr) each.list.sink->Add(each.decoded);
  return true;
}

// Counts what a list hands over.
template <typename E>
struct CountingSink final : Sink<E> {
  void Clear() override { ++clears; }
  void Add(E&) override { ++adds; }
  size_t clears = 0;
  size_t adds = 0;
};

// Where the array that is the value of the member key of the document's
// object opens: the position of its '['. Only the text before it is looked
// at, and not checked. None when the document is not an object, when no
// member has that key before a member whose key has an escape, or when the
// value of the first member with that key is not an array.
std::optional<size_t> FindList(std::string_view text, std::string_view key);

// Where the reading of a list window by window stands, in the text that
// Decoder::ReadWindow is given.
struct ListCursor {
  size_t start = 0;     // the list's '[', or the comma before its next element
  bool at_open = true;  // text[start] is the '['
  size_t want = 0;      // the length of the next window, before it is cut
  size_t floor = 0;     // windows from start end past this
  int recuts = 0;       // how often a window was cut shorter since then
  size_t close = 0;     // the list's ']', once ReadWindow says kClosed
};

enum class WindowStep {
  kRead,      // a window's elements were handed over; the list goes on at start
  kClosed,    // the list ends at close
  kNeedMore,  // the text given so far ends inside the next window
  kFailed,    // the list does not read in windows
};

}  // namespace internal

template <Record T, typename E>
class StreamedList;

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

  // The least text that DecodeInPieces gives the parser at a time.
  static constexpr size_t kPieceWindow = 64 << 10;

  // As DecodeInPlace, for a record whose member key is the Each list:
  // the list's elements are read a window of the text at a time (window
  // bytes, more for an element that does not fit), the rest of the document
  // on its own, so that the parser's buffers stay in proportion to the
  // window, not to the document, and the text each window reads is still in
  // the processor's caches when it is decoded. The outcome is that of
  // DecodeInPlace, its error included: a document that does not read this
  // way (it fails anywhere, the list is not an array, the key comes twice,
  // a key before it has an escape) is decoded again whole, after the sink
  // was cleared. While a window is read, the bytes around it are changed
  // (brackets in place of the commas that bound it); they are restored
  // before this returns, whatever happens.
  template <Record T, typename E>
  [[nodiscard]] Error DecodeInPieces(std::string& text, T& out, std::string_view key, Each<E>& list,
                                     size_t window = kPieceWindow) {
    // A window may end inside an element, whose decoding must then fail: an
    // object does, without its closing brace, where a list might not.
    static_assert(Record<E>, "the elements of a list read in pieces are records");
    AddPadding(text);
    if (list.sink != nullptr) list.sink->Clear();
    if (const std::optional<size_t> open = internal::FindList(text, key)) {
      internal::EachElements<E> elements{list};
      const std::optional<size_t> close =
          ReadPieces(text, *open, window, &elements, &internal::DecodeElement<E>);
      if (close.has_value() && DecodeAround(std::string_view(text).substr(0, *open + 1),
                                            std::string_view(text).substr(*close), out, list)) {
        return Error();
      }
      if (list.sink != nullptr) list.sink->Clear();
    }
    return DecodeInPlace(text, out);
  }

  // Gives the parser's buffers and the copy of the text back: after a large
  // document, so that the decoder does not hold memory in proportion to it.
  // The next document allocates what it needs again.
  void Release();

 private:
  // Copies text into copy_, followed by zeroed padding.
  void SetCopy(std::string_view text);
  // Gives text the padding the parser reads, without changing its content.
  static void AddPadding(std::string& text);

  template <Record T, typename E>
  friend class StreamedList;

  // Decodes the elements of the array that opens at text[open] window by
  // window, each with decode; the position of its closing ']', or none when
  // that failed.
  std::optional<size_t> ReadPieces(std::string& text, size_t open, size_t window, void* elements,
                                   internal::ElementDecoder decode);

  // Reads the list at the cursor on, window by window, until a window has
  // been read (its elements handed to decode), the list has ended, or it
  // fails. Unless text is whole, no window ends in its last byte, and
  // kNeedMore says that the text ends before the next window does. The text
  // needs the parser's padding past its end.
  internal::WindowStep ReadWindow(std::string& text, internal::ListCursor& at, size_t window, bool whole,
                                  void* elements, internal::ElementDecoder decode);

  // Decodes the document with the list left out, from the text up to the
  // list's '[' and from its ']' on, into out, the list's sink aside; whether
  // that succeeded with the list met once.
  template <Record T, typename E>
  bool DecodeAround(std::string_view up_to_list, std::string_view from_list_end, T& out, Each<E>& list) {
    std::string around;
    around.reserve(up_to_list.size() + from_list_end.size() + simdjson::SIMDJSON_PADDING);
    around.append(up_to_list).append(from_list_end);
    internal::CountingSink<E> counter;
    struct Swap {
      Each<E>& list;
      Sink<E>* sink;
      ~Swap() { list.sink = sink; }
    } swap{list, list.sink};
    list.sink = &counter;
    const Error e = DecodeInPlace(around, out);
    return !e.Failed() && counter.clears == 1 && counter.adds == 0;
  }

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
