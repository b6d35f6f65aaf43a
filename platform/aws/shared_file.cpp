#include "platform/aws/shared_file.h"

#include <algorithm>
#include <optional>
#include <string>

namespace platform::aws {

namespace {

// Blanks separate words on a line; spaces are what trimming removes.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return IsBlank(c) || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view TrimLeft(std::string_view s, bool (*trimmed)(char)) {
  size_t start = 0;
  while (start < s.size() && trimmed(s[start])) ++start;
  return s.substr(start);
}

std::string_view TrimRight(std::string_view s, bool (*trimmed)(char)) {
  size_t end = s.size();
  while (end > 0 && trimmed(s[end - 1])) --end;
  return s.substr(0, end);
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s, IsSpace), IsSpace); }

// A property's comment starts at a '#' or ';' that follows a blank; one that
// follows anything else belongs to the value ("value# x").
std::string_view CutPropertyComment(std::string_view s) {
  for (size_t i = 1; i < s.size(); ++i) {
    if ((s[i] == '#' || s[i] == ';') && IsBlank(s[i - 1])) return s.substr(0, i - 1);
  }
  return s;
}

// A value wrapped in a pair of single or double quotes loses them.
std::string_view Unquote(std::string_view s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

struct KeyValue {
  std::string_view key;
  std::string_view value;
};

// "key = value", both trimmed. ':' separates as well when it comes before
// the first '=' (or there is no '='): Go's reader has always taken "key: value".
std::optional<KeyValue> SplitProperty(std::string_view s) {
  const size_t eq = s.find('=');
  const size_t colon = s.find(':');
  const size_t at =
      (eq == std::string_view::npos || (colon != std::string_view::npos && colon < eq)) ? colon : eq;
  if (at == std::string_view::npos) return std::nullopt;
  return KeyValue{Trim(s.substr(0, at)), Trim(s.substr(at + 1))};
}

struct SectionLine {
  std::string_view type;  // "profile", "sso-session", "services", or "" for a bare name
  std::string_view name;
};

// "[type name]" or "[name]", blanks allowed around each part, a comment after
// the bracket. Nothing when the line is not a section line, such as one that
// lacks its ']'.
std::optional<SectionLine> ParseSectionLine(std::string_view line) {
  std::string_view s = TrimLeft(line, IsSpace);
  if (s.empty() || s.front() != '[') return std::nullopt;
  s = Trim(s.substr(0, s.find_first_of("#;")));
  if (s.size() < 2 || s.back() != ']') return std::nullopt;
  s = Trim(s.substr(1, s.size() - 2));
  const auto blank = std::find_if(s.begin(), s.end(), IsBlank);
  if (blank == s.end()) return SectionLine{{}, s};
  const size_t at = static_cast<size_t>(blank - s.begin());
  return SectionLine{s.substr(0, at), TrimLeft(s.substr(at), IsBlank)};
}

using Sections = std::map<std::string, Properties, std::less<>>;

void MergeInto(Sections& dst, Sections& src) {
  for (auto& [name, properties] : src) {
    auto [into, added] = dst.try_emplace(name);
    if (added) {
      into->second = std::move(properties);
      continue;
    }
    for (auto& [key, value] : properties) into->second.insert_or_assign(key, std::move(value));
  }
}

// Reads the lines of one file. What cannot be understood is skipped, the way
// Go's reader skips it: a line that is neither a section, a property nor a
// continuation; properties before the first section; continuations with no
// property to continue. Sections whose name is not a valid one are read into
// a scratch section and dropped, their properties with them.
class Parser {
 public:
  explicit Parser(bool credentials_file) : credentials_file_(credentials_file) {}

  void Line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view content = TrimLeft(line, IsBlank);
    if (Trim(content).empty() || content.front() == '#' || content.front() == ';') return;
    if (const std::optional<SectionLine> section = ParseSectionLine(line)) {
      StartSection(*section);
      return;
    }
    if (!IsBlank(line.front())) {
      if (const std::optional<KeyValue> kv = SplitProperty(TrimRight(CutPropertyComment(line), IsBlank))) {
        SetProperty(kv->key, Unquote(kv->value));
      }
      return;
    }
    // An indented line: a sub-property when it holds a separator, else the
    // continuation of the current value.
    if (const std::optional<KeyValue> kv = SplitProperty(content)) {
      SubProperty(Trim(content), *kv);
      return;
    }
    if (value_ != nullptr && !sub_properties_) value_->append("\n").append(Trim(content));
  }

  // Adds what the text held to files, after what they hold: a section given
  // again merges with the earlier one, the later value of a key winning.
  void Finish(SharedFiles& files) {
    // [profile default] and [default] both name the default profile; when the
    // file has both, the one without prefix is dropped, not merged.
    for (auto& [name, properties] : bare_) {
      if (!profiles_.contains(name)) profiles_[name] = std::move(properties);
    }
    MergeInto(files.profiles, profiles_);
    MergeInto(files.sso_sessions, sso_sessions_);
    MergeInto(files.services, services_);
  }

 private:
  void StartSection(const SectionLine& line) {
    value_ = nullptr;
    sub_properties_ = false;
    scratch_.clear();
    section_ = &scratch_;
    if (credentials_file_) {
      // [NAME] only: "[profile x]" and any other two-word name are not
      // profiles of the credentials file.
      if (line.type.empty() && ValidSectionName(line.name)) section_ = &profiles_[std::string(line.name)];
      return;
    }
    if (line.type.empty()) {
      // A bare name is a profile of the config file only when it is the
      // default one (Go takes any case of "default").
      if (EqualFoldAscii(line.name, "default")) section_ = &bare_[std::string(line.name)];
      return;
    }
    if (!ValidSectionName(line.name)) return;
    if (line.type == "profile") {
      section_ = &profiles_[std::string(line.name)];
    } else if (line.type == "sso-session") {
      section_ = &sso_sessions_[std::string(line.name)];
    } else if (line.type == "services") {
      section_ = &services_[std::string(line.name)];
    }
  }

  void SetProperty(std::string_view key, std::string_view value) {
    value_ = nullptr;
    sub_properties_ = false;
    if (section_ == nullptr || key.empty()) return;
    // A key holding a blank is not allowed; it still ends the previous
    // property, and what continues it is dropped along with it.
    std::string& slot =
        std::none_of(key.begin(), key.end(), IsBlank) ? (*section_)[LowerAscii(key)] : dropped_;
    slot.assign(value);
    value_ = &slot;
    sub_properties_ = slot.empty();
  }

  // "  key = value" under a property defined without a value is one of its
  // sub-properties, kept in the raw value ("\nkey = value"). Anywhere else it
  // is an ordinary property, as Go's reader takes it.
  void SubProperty(std::string_view line, const KeyValue& kv) {
    if (value_ == nullptr || !sub_properties_) {
      SetProperty(kv.key, Trim(CutPropertyComment(Unquote(kv.value))));
      return;
    }
    if (kv.key.empty()) return;
    value_->append("\n").append(line);
  }

  bool credentials_file_;
  Sections profiles_;      // [profile NAME] in the config file, [NAME] in the credentials file
  Sections bare_;          // [default] in the config file
  Sections sso_sessions_;  // [sso-session NAME]
  Sections services_;      // [services NAME]
  Properties scratch_;     // a section that is dropped
  std::string dropped_;    // a property that is dropped

  Properties* section_ = nullptr;  // where properties go; null before the first section
  std::string* value_ = nullptr;   // the value that continuations extend; null when none
  bool sub_properties_ = false;    // value_ was defined empty: indented "k = v" lines are its sub-properties
};

}  // namespace

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == (y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
  });
}

bool ValidSectionName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-/.%@_:+").find(c) != std::string_view::npos;
  });
}

void ParseSharedFile(std::string_view text, bool credentials_file, SharedFiles& files) {
  Parser parser(credentials_file);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    parser.Line(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  parser.Finish(files);
}

Properties ParseSubProperties(std::string_view value) {
  Properties properties;
  while (!value.empty()) {
    const size_t end = value.find('\n');
    if (const std::optional<KeyValue> kv = SplitProperty(value.substr(0, end)); kv && !kv->key.empty()) {
      properties[LowerAscii(kv->key)] = std::string(Unquote(kv->value));
    }
    value.remove_prefix(end == std::string_view::npos ? value.size() : end + 1);
  }
  return properties;
}

const Properties* SharedFiles::Profile(std::string_view name) const {
  const auto it = profiles.find(name);
  return it == profiles.end() ? nullptr : &it->second;
}

}  // namespace platform::aws
