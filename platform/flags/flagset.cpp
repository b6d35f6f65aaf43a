/*
 * Registers command-line options as typed values that write through pointers into the caller's
 * variables, then reads argument words into them. A typed registration stores its default in the
 * target, wraps the target in a Value and hands it to Add, which records the default's text for
 * the listing. Parse calls ParseOne until it returns false, with a shrinking span as the parsing
 * position, and keeps what is left in args_. Mistakes on the command line go through Failf, which
 * writes message and listing and returns the message as the error. Options have to be registered
 * before Parse, which treats unknown names as mistakes.
 */
#include "platform/flags/flagset.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/base/quote.h"
#include "platform/base/stdio.h"
#include "platform/base/strconv.h"

namespace platform::flags {

namespace {

// The reasons shown after "invalid value ...: ". Like Go, the number and
// duration parsers' own texts are not shown.
Error ParseError() { return Error("parse error"); }
Error RangeError() { return Error("value out of range"); }

// On a bad value each kind still stores what its parser returned (false, 0,
// or the clamped number), as Go does.

class BoolValue : public Value {
 public:
  explicit BoolValue(bool* target) : target_(target) {}
  // The target is overwritten even when text is refused: with a default of true, -x=yes leaves
  // false and returns the error.
  Error Set(std::string_view text) override {
    const std::optional<bool> parsed = strconv::ParseBool(text);
    *target_ = parsed.value_or(false);
    return parsed ? Error() : ParseError();
  }
  std::string String() const override { return *target_ ? "true" : "false"; }
  bool IsBoolFlag() const override { return true; }
  std::string ZeroString() const override { return "false"; }

 private:
  bool* target_;
};

class Int64Value : public Value {
 public:
  explicit Int64Value(int64_t* target) : target_(target) {}
  Error Set(std::string_view text) override {
    // Base 0 lets the prefix choose the base: 0x1f is 31 and 017 is 15. Out of range,
    // 99999999999999999999 stores the clamped 9223372036854775807; a syntax mistake such as 08
    // stores 0.
    const strconv::ParsedInt parsed = strconv::ParseInt(text, 0);
    *target_ = parsed.value;
    switch (parsed.status) {
      case strconv::NumStatus::kOk: return Error();
      case strconv::NumStatus::kRange: return RangeError();
      case strconv::NumStatus::kSyntax: break;
    }
    return ParseError();
  }
  std::string String() const override { return std::to_string(*target_); }
  std::string ZeroString() const override { return "0"; }

 private:
  int64_t* target_;
};

class StringValue : public Value {
 public:
  explicit StringValue(std::string* target) : target_(target) {}
  Error Set(std::string_view text) override {
    target_->assign(text);
    return Error();
  }
  std::string String() const override { return *target_; }

 private:
  std::string* target_;
};

class DurationValue : public Value {
 public:
  explicit DurationValue(Duration* target) : target_(target) {}
  Error Set(std::string_view text) override {
    // A refused duration keeps no partial result: "1h 30m" stores zero, not one hour.
    const Result<Duration> parsed = ParseDuration(text);
    *target_ = parsed.has_value() ? *parsed : Duration::zero();
    return parsed.has_value() ? Error() : ParseError();
  }
  std::string String() const override { return FormatDuration(*target_); }
  std::string ZeroString() const override { return "0s"; }

 private:
  Duration* target_;
};

// Go's flag.UnquoteUsage: the first back-quoted word of the help text names
// the value, and loses its quotes in the help text. Without one, the name is
// the kind's word.
std::pair<std::string, std::string> UnquoteUsage(const std::string& usage, const std::string& kind) {
  // In "port to `listen` on" the quotes stand at 8 and 15, so the name is the 15 - 8 - 1 = 6
  // characters between them and the text becomes "port to listen on".
  const size_t open = usage.find('`');
  if (open != std::string::npos) {
    const size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      std::string text = usage.substr(0, open) + name + usage.substr(close + 1);
      return {std::move(name), std::move(text)};
    }
  }
  return {kind, usage};
}

}  // namespace

// Recognises help by the text alone, so an error that wraps this text in more words no longer
// counts as a help request.
bool IsHelpRequested(const Error& err) { return err.Failed() && err.Message() == kHelpRequested; }

FlagSet::FlagSet(std::string name)
    : name_(std::move(name)), output_([](std::string_view text) { WriteStderr(text); }) {}

FlagSet::~FlagSet() = default;

// Affects later messages only, so it has to come before the registrations if their mistakes should
// go to output too.
void FlagSet::SetOutput(Output output) { output_ = std::move(output); }

// The returned pointer survives growth of owned_, which moves the unique_ptrs but not the objects
// they point to.
Value* FlagSet::Own(std::unique_ptr<Value> value) {
  owned_.push_back(std::move(value));
  return owned_.back().get();
}

// The default has to be stored before Add, which reads it back through String(); the other typed
// registrations keep the same order.
void FlagSet::BoolVar(bool* target, std::string name, bool value, std::string usage) {
  *target = value;
  Add(Own(std::make_unique<BoolValue>(target)), std::move(name), std::move(usage), "", false);
}

void FlagSet::Int64Var(int64_t* target, std::string name, int64_t value, std::string usage) {
  *target = value;
  Add(Own(std::make_unique<Int64Value>(target)), std::move(name), std::move(usage), "int", false);
}

void FlagSet::StringVar(std::string* target, std::string name, std::string value, std::string usage) {
  *target = std::move(value);
  Add(Own(std::make_unique<StringValue>(target)), std::move(name), std::move(usage), "string", true);
}

void FlagSet::DurationVar(Duration* target, std::string name, Duration value, std::string usage) {
  *target = value;
  Add(Own(std::make_unique<DurationValue>(target)), std::move(name), std::move(usage), "duration", false);
}

void FlagSet::Var(Value* value, std::string name, std::string usage) {
  Add(value, std::move(name), std::move(usage), value->IsBoolFlag() ? "" : "value", false);
}

// The default's text is taken here and not when the listing is printed, so a listing after
// -port=8080 still shows the registered default.
void FlagSet::Add(Value* value, std::string name, std::string usage, std::string kind, bool quote_default) {
  std::string mistake;
  if (name.starts_with('-')) {
    mistake = "flag " + Quote(name) + " begins with -";
  } else if (name.find('=') != std::string::npos) {
    mistake = "flag " + Quote(name) + " contains =";
  } else if (flags_.contains(name)) {
    mistake = name_.empty() ? "flag redefined: " + name : name_ + " flag redefined: " + name;
  }
  if (!mistake.empty()) {
    // Go panics here; the program cannot go on with an ambiguous option set.
    output_(mistake + "\n");
    std::abort();
  }
  Flag flag{name,         std::move(usage), value, std::move(kind), value->String(), value->ZeroString(),
            quote_default};
  flags_.emplace(std::move(name), std::move(flag));
}

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& [name, flag] : flags_) {
    // The length check below counts bytes from here: "  -v" is 4 and keeps its help on the line,
    // while a letter of two bytes makes 5 and does not.
    const size_t start = out.size();
    out += "  -";
    out += name;
    const auto [value_name, usage] = UnquoteUsage(flag.usage, flag.kind);
    if (!value_name.empty()) {
      out += ' ';
      out += value_name;
    }
    // A bool flag of one letter keeps its help on the same line.
    if (out.size() - start <= 4) {
      out += '\t';
    } else {
      out += "\n    \t";
    }
    for (const char c : usage) {
      out += c;
      if (c == '\n') out += "    \t";
    }
    // Texts are compared, not values: an integer default of 0 is left out, while -1 shows as
    // (default -1).
    if (flag.default_text != flag.zero_text) {
      out += " (default ";
      out += flag.quote_default ? Quote(flag.default_text) : flag.default_text;
      out += ')';
    }
    out += '\n';
  }
  return out;
}

void FlagSet::PrintDefaults() const { output_(Defaults()); }

void FlagSet::PrintUsage() const {
  const std::string header = name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n";
  output_(header + Defaults());
}

Error FlagSet::Failf(std::string message) {
  output_(message + "\n");
  PrintUsage();
  return Error(std::move(message));
}

Error FlagSet::Parse(std::span<const std::string> args) {
  Error err;
  while (ParseOne(args, err)) {
  }
  // Done after a mistake as well, so args_ then holds the words not yet consumed: for "-v=" "a" it
  // is just "a".
  args_.assign(args.begin(), args.end());
  return err;
}

// A true return has consumed at least one word, which is what ends the loop in Parse.
bool FlagSet::ParseOne(std::span<const std::string>& rest, Error& err) {
  if (rest.empty()) return false;
  // word refers to the caller's string, not to the span, so it and the views cut from it stay
  // valid when rest moves on.
  const std::string& word = rest.front();
  // The length test comes first because it makes word[0] and word[1] readable.
  if (word.size() < 2 || word[0] != '-') return false;
  size_t dashes = 1;
  if (word[1] == '-') {
    if (word.size() == 2) {  // "--" ends the options
      rest = rest.subspan(1);
      return false;
    }
    dashes = 2;
  }
  std::string_view name = std::string_view(word).substr(dashes);
  // Refused before the word is consumed, so ---x stays in the leftover words, unlike the options
  // refused further down.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    err = Failf("bad flag syntax: " + word);
    return false;
  }
  rest = rest.subspan(1);

  // Kept apart from value because -v= gives an empty value, which a bool flag refuses, while -v
  // gives none and means true.
  bool has_value = false;
  std::string_view value;
  // Only the first = splits, so -proto=a=b gives the value a=b.
  if (const size_t eq = name.find('=', 1); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    has_value = true;
    name = name.substr(0, eq);
  }

  const auto it = flags_.find(name);
  if (it == flags_.end()) {
    // Reached only when the lookup fails, so a set can register its own h or help. The value is
    // already cut off, so --help=false still asks for help.
    if (name == "help" || name == "h") {
      PrintUsage();
      err = Error(std::string(kHelpRequested));
    } else {
      err = Failf("flag provided but not defined: -" + std::string(name));
    }
    return false;
  }
  Value* target = it->second.value;

  if (target->IsBoolFlag()) {
    if (has_value) {
      if (Error set = target->Set(value); set.Failed()) {
        err = Failf("invalid boolean value " + Quote(value) + " for -" + std::string(name) + ": " +
                    set.Message());
        return false;
      }
    } else if (Error set = target->Set("true"); set.Failed()) {
      err = Failf("invalid boolean flag " + std::string(name) + ": " + set.Message());
      return false;
    }
    return true;
  }

  // The next word is taken whatever it looks like: --proto -h stores "-h" and prints no help.
  if (!has_value && !rest.empty()) {
    value = rest.front();
    has_value = true;
    rest = rest.subspan(1);
  }
  if (!has_value) {
    err = Failf("flag needs an argument: -" + std::string(name));
    return false;
  }
  if (Error set = target->Set(value); set.Failed()) {
    err = Failf("invalid value " + Quote(value) + " for flag -" + std::string(name) + ": " + set.Message());
    return false;
  }
  return true;
}

}  // namespace platform::flags
