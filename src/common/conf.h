#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/duration.h"
#include "platform/base/error.h"
#include "platform/flags/flagset.h"
#include "src/common/node.h"

namespace tarnwatch::common {

class ReportTemplate;
struct GenericConf;

// The contract of every node source.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // Checks the source's own settings once the command line is parsed, builds
  // its clients and may start work of its own. An error stops the program.
  virtual platform::Error CheckConf() = 0;
  // Registers the source's options on gconf.Flags and keeps gconf.
  virtual void InitConfParser(GenericConf& gconf) = 0;
  // One answer; blocks until the source has it. Failures go into Err.
  virtual Groups Resolve() = 0;
};

// The value of a repeatable option: every occurrence, in order.
class Strings : public platform::flags::Value {
 public:
  platform::Error Set(std::string_view text) override;
  // The values joined with ", ".
  std::string String() const override;
  bool Contains(std::string_view text) const;

  const std::vector<std::string>& Values() const { return values_; }
  bool empty() const { return values_.empty(); }
  size_t size() const { return values_.size(); }
  auto begin() const { return values_.begin(); }
  auto end() const { return values_.end(); }

 private:
  std::vector<std::string> values_;
};

// One post-update command: the line as given, the executable found for its
// first word at start-up, and the words after the first.
struct Cmd {
  std::string Line;
  std::string Path;
  std::vector<std::string> Args;
};

// Paces a source's passes so that they start one Interval apart.
class Sleeper {
 public:
  platform::Duration Interval{0};

  // Sleeps for what is left of Interval since the previous call (nothing the
  // first time, or when a pass took longer), then notes the time and returns
  // true. A stop requested through stop, before or during the wait, ends it
  // at once: false then, and the time is not noted.
  bool SleepRemainingInterval(const std::stop_token& stop = {});
  // Forgets the previous pass, so that the next call does not sleep.
  void Reset() { last_.reset(); }

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// The source-independent configuration. Read-only once InitResolver returns.
struct GenericConf {
  explicit GenericConf(std::string flag_set_name) : Flags(std::move(flag_set_name)) {}

  platform::flags::FlagSet Flags;
  int64_t AddressFamily = kAnyFamily;
  bool Once = false;
  int64_t Port = -1;
  std::string Protocol = "http";
  bool ipv4 = false;
  bool ipv6 = false;
  Strings nodefiles;
  Strings cmdLines;
  std::vector<Cmd> Cmds;
  std::vector<std::shared_ptr<const ReportTemplate>> Reports;
  Strings PidFiles;
  Strings SearchGroups;
  platform::Duration Interval = std::chrono::seconds(2);
  std::string Host;
};

// A configuration with the generic options registered on an option set named
// "PROGRAM SOURCE" (the program word exactly as given).
std::unique_ptr<GenericConf> NewGenConf(std::string_view program, std::string_view source_word);

// Builds the configuration from the command line: args are the words after
// the program word, the source word first. The first failure is returned.
platform::Result<std::unique_ptr<GenericConf>> InitResolver(Resolver& source, std::string_view program,
                                                            std::span<const std::string> args);

// Splits each --postupdate line into words and finds the executable of the
// first word along PATH, once.
platform::Result<std::vector<Cmd>> InitCmds(const std::vector<std::string>& lines);

}  // namespace tarnwatch::common
