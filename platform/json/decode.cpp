#include "platform/json/decode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "platform/base/quote.h"
#include "platform/json/rfc3339.h"

namespace platform::json {
namespace internal {

namespace {

using simdjson::error_code;
using simdjson::ondemand::json_type;

std::string_view KindName(json_type type) {
  switch (type) {
    case json_type::array: return "array";
    case json_type::object: return "object";
    case json_type::number: return "number";
    case json_type::string: return "string";
    case json_type::boolean: return "bool";
    case json_type::null: return "null";
  }
  return "value";
}

std::string_view SyntaxReason(error_code code) {
  switch (code) {
    case simdjson::EMPTY: return "no JSON value";
    case simdjson::TAPE_ERROR:
      return "malformed object or array (a missing or extra comma, colon or bracket)";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT: return "unexpected end of input";
    case simdjson::DEPTH_ERROR: return "nested too deeply";
    case simdjson::STRING_ERROR: return "invalid escape in string";
    case simdjson::UNCLOSED_STRING: return "unterminated string";
    case simdjson::UNESCAPED_CHARS: return "control character in string";
    case simdjson::UTF8_ERROR: return "invalid UTF-8";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR: return "invalid literal";
    case simdjson::NUMBER_ERROR: return "invalid number";
    default: return simdjson::error_message(code);
  }
}

// The number as written in the document, for messages.
std::string_view NumberText(value& v) {
  std::string_view token = v.raw_json_token();
  while (!token.empty() &&
         (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r')) {
    token.remove_suffix(1);
  }
  return token;
}

// Reads the string v. A string without escapes (nearly all of them) is taken
// straight from the document; the parser only unescapes the others, into its
// own buffer, which is thus mostly left untouched.
error_code ReadString(value& v, std::string_view& out) {
  // The token runs from the opening quote to the next structural character:
  // the closing quote and any white space after it.
  const std::string_view token = v.raw_json_token();
  if (token.size() >= 2 && token.front() == '"') {
    const std::string_view text = token.substr(1, token.rfind('"') - 1);
    if (std::memchr(text.data(), '\\', text.size()) == nullptr) {
      simdjson::ondemand::raw_json_string moved_past;
      if (error_code e = v.get_raw_json_string().get(moved_past)) return e;
      out = text;
      return simdjson::SUCCESS;
    }
  }
  return v.get_string().get(out);
}

// After a getter refused v as the wrong type: null leaves the member as it
// is, any other type fails.
bool NullOrMismatch(value& v, std::string_view want, Failure& f) {
  json_type type;
  if (error_code e = v.type().get(type)) return f.Syntax(e);
  if (type == json_type::null) {
    bool is_null = false;
    if (error_code e = v.is_null().get(is_null)) return f.Syntax(e);
    return is_null || f.Syntax(simdjson::N_ATOM_ERROR);
  }
  return f.Mismatch(KindName(type), want);
}

// After an integer getter refused v: a number it could not take (a sign for
// an unsigned member, a fraction, an exponent, a magnitude past 64 bits) is
// out of the member's range; null leaves the member as it is; anything else
// fails.
bool NotAnInteger(value& v, error_code e, std::string_view type, Failure& f) {
  if (e != simdjson::INCORRECT_TYPE && e != simdjson::NUMBER_OUT_OF_RANGE) return f.Syntax(e);
  json_type kind;
  if (v.type().get(kind) == simdjson::SUCCESS && kind == json_type::number) {
    return f.OutOfRange(NumberText(v), type);
  }
  return NullOrMismatch(v, type, f);
}

// Opening v as an object or array when the nesting is at its limit: an array
// or object is a level too many, null is no level, anything else does not fit.
Opened BeyondTheLimit(value& v, std::string_view want, Failure& f) {
  json_type type;
  if (error_code e = v.type().get(type)) {
    f.Syntax(e);
    return Opened::kFailed;
  }
  if (type == json_type::array || type == json_type::object) {
    f.TooDeep();
    return Opened::kFailed;
  }
  return NullOrMismatch(v, want, f) ? Opened::kNull : Opened::kFailed;
}

}  // namespace

bool Failure::Set(Kind kind, std::string_view text, std::string_view want) {
  kind_ = kind;
  text_ = text;
  want_ = want;
  return false;
}

bool Failure::Mismatch(std::string_view found, std::string_view want) {
  return Set(Kind::kMismatch, found, want);
}

bool Failure::OutOfRange(std::string_view number, std::string_view want) {
  return Set(Kind::kOutOfRange, number, want);
}

bool Failure::NotRFC3339(std::string_view text) { return Set(Kind::kNotRFC3339, text); }

bool Failure::Syntax(error_code code) {
  code_ = code;
  return Set(Kind::kSyntax);
}

bool Failure::TrailingText() { return Set(Kind::kTrailingText); }

bool Failure::TooDeep() { return Set(Kind::kTooDeep); }

// A failure for nesting has no path: it would have kMaxDepth steps, and the
// offset says where it is.
void Failure::AddKey(std::string_view key) {
  if (kind_ != Kind::kTooDeep) steps_.push_back(fmt::format(".{}", key));
}

void Failure::AddIndex(size_t index) {
  if (kind_ != Kind::kTooDeep) steps_.push_back(fmt::format("[{}]", index));
}

void Failure::AddMapKey(std::string_view key) {
  if (kind_ != Kind::kTooDeep) steps_.push_back(fmt::format("[{}]", Quote(key)));
}

std::string Failure::Where() const {
  if (steps_.empty()) return "the document";
  std::string path;
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) path += *step;
  if (path.starts_with('.')) path.erase(0, 1);
  return "field " + path;
}

Error Failure::ToError(std::optional<size_t> offset, size_t size) const {
  switch (kind_) {
    case Kind::kMismatch:
      return Error(fmt::format("json: cannot unmarshal {} into {} of type {}", text_, Where(), want_));
    case Kind::kOutOfRange:
      return Error(fmt::format("json: cannot unmarshal number {} into {} of type {}", text_, Where(), want_));
    case Kind::kNotRFC3339:
      return Error(fmt::format("json: cannot parse {} as an RFC 3339 time in {}", Quote(text_), Where()));
    case Kind::kSyntax:
      if (code_ == simdjson::EMPTY) return Error("json: unexpected end of JSON input");
      if (!offset) return Error(fmt::format("json: invalid JSON: {}", SyntaxReason(code_)));
      return Error(fmt::format("json: invalid JSON in {} at offset {}: {}", Where(), *offset,
                               *offset >= size ? "unexpected end of input" : SyntaxReason(code_)));
    case Kind::kTrailingText:
      return Error(
          fmt::format("json: invalid JSON at offset {}: text after the document", offset.value_or(0)));
    case Kind::kTooDeep:
      return Error(
          fmt::format("json: the document nests too deeply at offset {}: more than {} levels of "
                      "arrays and objects",
                      offset.value_or(0), kMaxDepth));
  }
  return Error("json: decoding failed");
}

bool DecodeStringSlow(value& v, std::string& out, Failure& f) {
  std::string_view text;
  switch (error_code e = ReadString(v, text)) {
    case simdjson::SUCCESS: out.assign(text); return true;
    case simdjson::INCORRECT_TYPE: return NullOrMismatch(v, "string", f);
    default: return f.Syntax(e);
  }
}

bool DecodeUnusedStringSlow(value& v, Failure& f) {
  std::string_view text;
  switch (error_code e = ReadString(v, text)) {
    case simdjson::SUCCESS: return true;
    case simdjson::INCORRECT_TYPE: return NullOrMismatch(v, "string", f);
    default: return f.Syntax(e);
  }
}

bool DecodeValue(value& v, bool& out, Failure& f) {
  switch (error_code e = v.get_bool().get(out)) {
    case simdjson::SUCCESS: return true;
    case simdjson::INCORRECT_TYPE: {
      json_type type;
      if (v.type().get(type) == simdjson::SUCCESS && type == json_type::boolean) {
        return f.Syntax(simdjson::T_ATOM_ERROR);  // "tru", "fals"
      }
      return NullOrMismatch(v, "bool", f);
    }
    default: return f.Syntax(e);
  }
}

bool DecodeValue(value& v, double& out, Failure& f) {
  switch (error_code e = v.get_double().get(out)) {
    case simdjson::SUCCESS: return true;
    case simdjson::INCORRECT_TYPE: return NullOrMismatch(v, "float64", f);
    default: return f.Syntax(e);
  }
}

bool DecodeValue(value& v, Time& out, Failure& f) {
  std::string_view text;
  switch (error_code e = ReadString(v, text)) {
    case simdjson::SUCCESS: break;
    case simdjson::INCORRECT_TYPE: return NullOrMismatch(v, "time", f);
    default: return f.Syntax(e);
  }
  std::optional<Time> t = ParseRFC3339(text);
  if (!t) return f.NotRFC3339(text);
  out = *t;
  return true;
}

bool DecodeSigned(value& v, int64_t lo, int64_t hi, std::string_view type, std::optional<int64_t>& out,
                  Failure& f) {
  int64_t n = 0;
  if (error_code e = v.get_int64().get(n)) return NotAnInteger(v, e, type, f);
  if (n < lo || n > hi) return f.OutOfRange(NumberText(v), type);
  out = n;
  return true;
}

bool DecodeUnsigned(value& v, uint64_t hi, std::string_view type, std::optional<uint64_t>& out, Failure& f) {
  uint64_t n = 0;
  if (error_code e = v.get_uint64().get(n)) return NotAnInteger(v, e, type, f);
  if (n > hi) return f.OutOfRange(NumberText(v), type);
  out = n;
  return true;
}

bool SkipValue(value& v, Failure& f) {
  json_type type;
  if (error_code e = v.type().get(type)) return f.Syntax(e);
  switch (type) {
    case json_type::object: {
      if (f.AtLimit()) return f.TooDeep();
      simdjson::ondemand::object object;
      if (error_code e = v.get_object().get(object)) return f.Syntax(e);
      f.Enter();
      for (auto member : object) {
        std::string_view key;
        value item;
        if (!ReadMember(member, key, item, f)) return false;
        if (!SkipValue(item, f)) {
          f.AddKey(key);
          return false;
        }
      }
      f.Leave();
      return true;
    }
    case json_type::array: {
      if (f.AtLimit()) return f.TooDeep();
      simdjson::ondemand::array array;
      if (error_code e = v.get_array().get(array)) return f.Syntax(e);
      f.Enter();
      size_t index = 0;
      for (auto element : array) {
        value item;
        if (!ReadElement(element, item, f) || !SkipValue(item, f)) {
          f.AddIndex(index);
          return false;
        }
        ++index;
      }
      f.Leave();
      return true;
    }
    case json_type::string: {
      std::string_view text;
      if (error_code e = ReadString(v, text)) return f.Syntax(e);
      return true;
    }
    case json_type::number: {
      double number;
      if (error_code e = v.get_double().get(number)) return f.Syntax(e);
      return true;
    }
    case json_type::boolean: {
      bool b;
      if (v.get_bool().get(b)) return f.Syntax(simdjson::T_ATOM_ERROR);
      return true;
    }
    case json_type::null: {
      bool is_null = false;
      if (error_code e = v.is_null().get(is_null)) return f.Syntax(e);
      return is_null || f.Syntax(simdjson::N_ATOM_ERROR);
    }
  }
  return true;
}

bool ReadNull(value& v, bool& is_null, Failure& f) {
  is_null = false;
  json_type type;
  if (error_code e = v.type().get(type)) return f.Syntax(e);
  if (type != json_type::null) return true;
  if (error_code e = v.is_null().get(is_null)) return f.Syntax(e);
  return is_null || f.Syntax(simdjson::N_ATOM_ERROR);
}

Opened OpenObject(value& v, simdjson::ondemand::object& out, Failure& f) {
  if (f.AtLimit()) return BeyondTheLimit(v, "object", f);
  switch (error_code e = v.get_object().get(out)) {
    case simdjson::SUCCESS: f.Enter(); return Opened::kOpen;
    case simdjson::INCORRECT_TYPE: return NullOrMismatch(v, "object", f) ? Opened::kNull : Opened::kFailed;
    default: f.Syntax(e); return Opened::kFailed;
  }
}

Opened OpenArray(value& v, simdjson::ondemand::array& out, Failure& f) {
  if (f.AtLimit()) return BeyondTheLimit(v, "array", f);
  switch (error_code e = v.get_array().get(out)) {
    case simdjson::SUCCESS: f.Enter(); return Opened::kOpen;
    case simdjson::INCORRECT_TYPE: return NullOrMismatch(v, "array", f) ? Opened::kNull : Opened::kFailed;
    default: f.Syntax(e); return Opened::kFailed;
  }
}

bool ReadMemberSlow(simdjson::ondemand::field& field, std::string_view& key, value& out, Failure& f) {
  if (error_code e = field.unescaped_key().get(key)) return f.Syntax(e);
  out = field.value();
  return true;
}

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipSpace(std::string_view text, size_t i) {
  while (i < text.size() && IsSpace(text[i])) ++i;
  return i;
}

}  // namespace

std::optional<size_t> FindList(std::string_view text, std::string_view key) {
  size_t i = SkipSpace(text, 0);
  if (i == text.size() || text[i] != '{') return std::nullopt;
  ++i;
  size_t depth = 1;
  bool at_key = true;  // the next string at depth 1 is a key
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      size_t end = i + 1;
      bool escaped = false;
      while (end < text.size() && text[end] != '"') {
        if (text[end] == '\\') {
          escaped = true;
          ++end;
        }
        ++end;
      }
      if (end >= text.size()) return std::nullopt;
      if (depth == 1 && at_key) {
        if (escaped) return std::nullopt;
        size_t next = SkipSpace(text, end + 1);
        if (next == text.size() || text[next] != ':') return std::nullopt;
        next = SkipSpace(text, next + 1);
        if (text.substr(i + 1, end - i - 1) == key) {
          if (next < text.size() && text[next] == '[') return next;
          return std::nullopt;
        }
        at_key = false;
        i = next;
        continue;
      }
      i = end + 1;
      continue;
    }
    switch (c) {
      case '{':
      case '[': ++depth; break;
      case '}':
      case ']':
        if (--depth == 0) return std::nullopt;
        break;
      case ',':
        if (depth == 1) at_key = true;
        break;
      default: break;
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace internal

using internal::Failure;
using internal::KindName;
using internal::value;
using simdjson::error_code;
using simdjson::ondemand::json_type;

Error Decoder::Run(const char* data, size_t size, size_t capacity, void* out, internal::RootDecoder decode,
                   std::string_view want) {
  simdjson::ondemand::parser& parser = parser_;
  simdjson::ondemand::document doc;
  Failure f;
  auto offset = [&] {
    const char* at = nullptr;
    if (doc.current_location().get(at) != simdjson::SUCCESS) return size;
    return static_cast<size_t>(at - data);
  };

  // Errors found while indexing the whole text (invalid UTF-8, an unclosed
  // string) have no position.
  if (error_code e = parser.iterate(data, size, capacity).get(doc)) {
    f.Syntax(e);
    return f.ToError(std::nullopt, size);
  }
  json_type type;
  if (error_code e = doc.type().get(type)) {
    f.Syntax(e);
    return f.ToError(offset(), size);
  }
  bool ok = true;
  if (type == json_type::object || type == json_type::array) {
    value root;
    if (error_code e = doc.get_value().get(root)) {
      ok = f.Syntax(e);
    } else {
      ok = decode(root, out, f);
    }
  } else if (type == json_type::null) {
    bool is_null = false;
    if (error_code e = doc.is_null().get(is_null)) {
      ok = f.Syntax(e);
    } else if (!is_null) {
      ok = f.Syntax(simdjson::N_ATOM_ERROR);
    }
  } else {
    ok = f.Mismatch(KindName(type), want);
  }
  if (!ok) return f.ToError(offset(), size);

  const char* rest = nullptr;
  if (doc.current_location().get(rest) == simdjson::SUCCESS) {
    f.TrailingText();
    return f.ToError(static_cast<size_t>(rest - data), size);
  }
  return Error();
}

void Decoder::Release() {
  parser_ = simdjson::ondemand::parser();
  copy_ = std::string();
}

namespace {

// Puts a bracket (or a NUL) in place of the byte at text[at] while a window
// that starts or ends there is read.
class Bracket {
 public:
  Bracket(std::string& text, size_t at, char bracket) : byte_(text[at]), saved_(text[at]) { byte_ = bracket; }
  ~Bracket() { byte_ = saved_; }
  Bracket(const Bracket&) = delete;
  Bracket& operator=(const Bracket&) = delete;

 private:
  char& byte_;
  char saved_;
};

// The last byte of a window of the text from start that is to end near
// limit: a comma just after a '}', past floor and at most at limit (the end
// of an element, or of an object within one), which becomes the window's
// ']'; else, when the text is whole, its last ']', where the list most
// likely ends. Either ends the window on a whole character and, most often,
// outside strings.
std::optional<size_t> WindowEnd(std::string_view text, size_t start, size_t floor, size_t limit, bool whole) {
  if (limit < text.size()) {
    for (size_t i = limit; i > std::max(start + 1, floor); --i) {
      if (text[i] == ',' && text[i - 1] == '}') return i;
    }
  }
  if (!whole) return std::nullopt;
  const size_t last = text.rfind(']');
  if (last == std::string_view::npos || last <= start) return std::nullopt;
  return last;
}

}  // namespace

std::optional<size_t> Decoder::ReadPieces(std::string& text, size_t open, size_t window, void* elements,
                                          internal::ElementDecoder decode) {
  internal::ListCursor at{.start = open, .want = window};
  for (;;) {
    switch (ReadWindow(text, at, window, /*whole=*/true, elements, decode)) {
      case internal::WindowStep::kRead: continue;
      case internal::WindowStep::kClosed: return at.close;
      default: return std::nullopt;
    }
  }
}

internal::WindowStep Decoder::ReadWindow(std::string& text, internal::ListCursor& at, size_t window,
                                         bool whole, void* elements, internal::ElementDecoder decode) {
  using internal::WindowStep;
  // A window cut inside a string fails at once; it is cut shorter a few
  // times, then made longer, past that cut. A window too short for its
  // first element is made longer too. Windows from the same start never
  // end before the last such end again, so that their lengths cannot take
  // turns for ever.
  constexpr int kRecuts = 8;
  const auto lengthen_past = [&](size_t end) {
    at.floor = end;
    at.want = 2 * (end - at.start);
    at.recuts = 0;
  };
  const auto move_to = [&](size_t next) {
    at = internal::ListCursor{.start = next, .at_open = false, .want = window};
    return WindowStep::kRead;
  };
  for (;;) {
    const size_t start = at.start;
    // Text that is still arriving has a byte after every window, for the
    // bracket below.
    if (!whole && start + at.want + 1 >= text.size()) return WindowStep::kNeedMore;
    const std::optional<size_t> last = WindowEnd(text, start, at.floor, start + at.want, whole);
    if (!last.has_value()) {
      if (whole) return WindowStep::kFailed;
      at.want *= 2;  // no place to cut the window before its limit
      continue;
    }
    const bool cut = text[*last] == ',';
    const Bracket opening(text, start, '[');
    const Bracket closing(text, *last, ']');
    // The parser reads the byte after the window where a whole text has its
    // padding, as the end of input: it must not be a bracket.
    std::optional<Bracket> after;
    if (*last + 1 < text.size()) after.emplace(text, *last + 1, '\0');
    const char* const base = text.data() + start;
    simdjson::ondemand::document doc;
    if (parser_.iterate(base, *last - start + 1, text.capacity() - start).get(doc) != simdjson::SUCCESS) {
      if (!cut) return WindowStep::kFailed;
      if (++at.recuts > kRecuts) {
        lengthen_past(*last);
      } else {
        at.want = *last - start - 1;
      }
      continue;
    }
    Failure f;
    f.Enter();  // the document's object around the list
    value root;
    simdjson::ondemand::array array;
    if (doc.get_value().get(root) != simdjson::SUCCESS ||
        internal::OpenArray(root, array, f) != internal::Opened::kOpen) {
      return WindowStep::kFailed;
    }
    size_t decoded = 0;
    size_t next = start;  // after the last element decoded: its comma or the ']'
    bool failed = false;
    for (auto element : array) {
      value item;
      if (!internal::ReadElement(element, item, f) || !decode(item, elements, f)) {
        failed = true;
        break;
      }
      ++decoded;
      const char* end = nullptr;
      // The window's ']' is always there to be found after an element.
      if (doc.current_location().get(end) != simdjson::SUCCESS) return WindowStep::kFailed;
      next = start + static_cast<size_t>(end - base);
    }
    if (!failed) {
      if (decoded == 0) {
        // Only the list itself may be empty: after a comma, an element must
        // follow.
        if (cut || !at.at_open) return WindowStep::kFailed;
        next = internal::SkipSpace(text, start + 1);
      }
      if (next == *last && cut) return move_to(next);  // the window's own ']': the list goes on
      if (next > *last || text[next] != ']') return WindowStep::kFailed;
      at.close = next;
      return WindowStep::kClosed;
    }
    if (decoded == 0) {
      // The first element failed: it is larger than the window, or wrong.
      if (!cut) return WindowStep::kFailed;
      lengthen_past(*last);
      continue;
    }
    if (next >= *last || text[next] != ',') return WindowStep::kFailed;
    return move_to(next);
  }
}

void Decoder::SetCopy(std::string_view text) {
  // Room for the padding first: appending it to a full string would move
  // the whole document to a buffer twice its size.
  copy_.clear();
  copy_.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  copy_.assign(text);
  copy_.append(simdjson::SIMDJSON_PADDING, '\0');
}

void Decoder::AddPadding(std::string& text) {
  const size_t size = text.size();
  // Growing and shrinking again leaves zeros past the end: a truncated
  // document then never finds a stray bracket there.
  text.resize(size + simdjson::SIMDJSON_PADDING, '\0');
  text.resize(size);
}

}  // namespace platform::json
