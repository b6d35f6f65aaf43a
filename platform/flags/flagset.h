#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/duration.h"
#include "platform/base/error.h"
#include "platform/flags/value.h"

namespace platform::flags {

// The text of the error Parse returns for -h or -help when the set has no
// option of that name.
inline constexpr std::string_view kHelpRequested = "flag: help requested";
bool IsHelpRequested(const Error& err);

// A named set of command-line options with the syntax, messages and listing
// of Go's flag package:
//
//   -name, --name          a bool flag is switched on; any other option takes
//                          the next word as its value, even one that begins
//                          with a dash
//   -name=value            the value is in the same word (the only way to
//                          give a bool flag a value)
//   --                     ends the options and is dropped
//   word, -, ""            the first such word ends the options and is kept
//
// Parse never ends the process: on a bad command line it writes the message
// and the listing to the output and returns the error.
class FlagSet {
 public:
  // Receives messages and the listing, a whole line or block per call.
  using Output = std::function<void(std::string_view)>;

  // name is shown in the listing's first line, "Usage of NAME:".
  explicit FlagSet(std::string name);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
  ~FlagSet();

  // Each of these stores the default in *target at once; Parse later writes
  // the options it meets into *target. The caller keeps target alive as long
  // as the set. Registering a name twice, or a name that begins with "-" or
  // contains "=", is a mistake in the program: it is written to the output
  // and the process aborts.
  //
  // A back-quoted word in usage names the value in the listing:
  // "listen on `port`" lists as "-x port" with help "listen on port".
  void BoolVar(bool* target, std::string name, bool value, std::string usage);
  // Values as Go's strconv.ParseInt(s, 0, 64): "0x1f", "0o17", "017", "-5".
  void Int64Var(int64_t* target, std::string name, int64_t value, std::string usage);
  void StringVar(std::string* target, std::string name, std::string value, std::string usage);
  // Values as Go's time.ParseDuration: "300ms", "1m30s", "-1.5h".
  void DurationVar(Duration* target, std::string name, Duration value, std::string usage);
  // An option of the caller's own kind; the caller owns value.
  void Var(Value* value, std::string name, std::string usage);

  // Parses the words after the program name. Returns none, the parse error
  // (already written to the output with the listing), or the help error
  // (the listing alone was written).
  Error Parse(std::span<const std::string> args);

  // The words left after the options.
  const std::vector<std::string>& Args() const { return args_; }
  const std::string& Name() const { return name_; }

  // Sends messages and the listing to output instead of standard error.
  void SetOutput(Output output);

  // Writes the listing: "Usage of NAME:", then PrintDefaults.
  void PrintUsage() const;
  // Writes one entry per option, sorted by name.
  void PrintDefaults() const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    Value* value;
    std::string kind;          // "int", "string", ...; empty for a bool flag
    std::string default_text;  // value->String() when registered
    std::string zero_text;     // the kind's text for a value never set
    bool quote_default;        // text options show (default "x")
  };

  void Add(Value* value, std::string name, std::string usage, std::string kind, bool quote_default);
  Value* Own(std::unique_ptr<Value> value);
  std::string Defaults() const;
  // Handles the option at the front of rest. Returns false when parsing ends,
  // with err set if it ends on a mistake.
  bool ParseOne(std::span<const std::string>& rest, Error& err);
  Error Failf(std::string message);

  std::string name_;
  std::map<std::string, Flag, std::less<>> flags_;
  std::vector<std::unique_ptr<Value>> owned_;
  std::vector<std::string> args_;
  Output output_;
};

}  // namespace platform::flags
