/*
 * Turns a command line into a ready GenericConf and paces the passes of a source. InitResolver
 * drives the set-up: NewGenConf registers the generic options, the source adds its own, the words
 * are parsed, and the raw values are then checked and turned into reports and commands. The
 * source's CheckConf runs last, on the completed configuration, and the first failure ends the
 * sequence. Sleeper is independent of that and keeps only the time at which the last pass started.
 */
#include "src/common/conf.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/quote.h"
#include "platform/net/host.h"
#include "platform/shell/lookpath.h"
#include "platform/shell/split.h"
#include "src/common/report.h"

namespace tarnwatch::common {

using platform::Error;
using platform::Fail;

// Appends instead of replacing, which is what makes an option repeatable. Duplicates are kept; a
// caller that minds them has to check, as InitResolver does for groups.
Error Strings::Set(std::string_view text) {
  values_.emplace_back(text);
  return {};
}

std::string Strings::String() const {
  std::string out;
  for (size_t i = 0; i < values_.size(); ++i) {
    if (i > 0) out += ", ";
    out += values_[i];
  }
  return out;
}

bool Strings::Contains(std::string_view text) const {
  for (const std::string& v : values_) {
    if (v == text) return true;
  }
  return false;
}

namespace {

// Waits until end, or until a stop is requested through stop.
void WaitUntil(std::chrono::steady_clock::time_point end, const std::stop_token& stop) {
  // A token without a stop state can never fire a callback, so a plain sleep is enough.
  if (!stop.stop_possible()) {
    std::this_thread::sleep_until(end);
    return;
  }
  std::mutex mu;
  std::condition_variable woken;
  bool stopped = false;
  // Runs at once, here, when the stop was requested before.
  const std::stop_callback wake(stop, [&] {
    const std::lock_guard lock(mu);
    stopped = true;
    woken.notify_all();
  });
  // Taken only after wake is registered, because a stop requested earlier runs the callback on
  // this thread, which would deadlock on a held mu. Being declared later, lock is also released
  // before wake is destroyed, so a callback still blocked on mu can finish while wake's destructor
  // waits for it.
  std::unique_lock lock(mu);
  // The predicate covers spurious wake-ups and a notification sent before the wait began.
  woken.wait_until(lock, end, [&] { return stopped; });
}

}  // namespace

bool Sleeper::SleepRemainingInterval(const std::stop_token& stop) {
  if (last_.has_value()) {
    // In steps of at most a day, so that no time point overflows whatever
    // the interval.
    constexpr platform::Duration kLongestStep = std::chrono::hours(24);
    // Elapsed time is measured afresh on each turn, so a step that ends early only leads to
    // another turn. An Interval of 60 hours is waited out in steps of 24, 24 and 12 hours.
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      const platform::Duration elapsed = now - *last_;
      if (elapsed >= Interval || stop.stop_requested()) break;
      WaitUntil(now + std::min(Interval - elapsed, kLongestStep), stop);
    }
  }
  // Reached after a stop during the wait and also on a first call with a stop pending; last_ stays
  // as it was in both cases.
  if (stop.stop_requested()) return false;
  // Noted after the wait, so the next interval counts from the start of this pass and an overrun
  // is not made up later.
  last_ = std::chrono::steady_clock::now();
  return true;
}

std::unique_ptr<GenericConf> NewGenConf(std::string_view program, std::string_view source_word) {
  // The options hold pointers into the object, so it lives on the heap: handing over the
  // unique_ptr leaves its address unchanged.
  auto conf = std::make_unique<GenericConf>(std::string(program) + " " + std::string(source_word));
  platform::flags::FlagSet& f = conf->Flags;
  f.BoolVar(&conf->Once, "once", false, "update the configuration once then exit");
  f.Var(&conf->nodefiles, "nodefile",
        "takes a [TEMPLATE:]OUTPUT, where TEMPLATE is an optional text/template template, and OUTPUT is the "
        "path of the output file (\"-\" for stdout) (can be specified multiple times) [default: -]");
  f.Var(&conf->PidFiles, "warnpid",
        "file(s) to read to retrieve the pid(s) that need warning (can be specified multiple times)");
  f.Var(&conf->SearchGroups, "group",
        "cluster names (CNAME, groups, endpoint, depending on your submodule, can be specified multiple "
        "times)");
  f.BoolVar(&conf->ipv4, "ipv4", false, "restrict resolved IPs to v4");
  f.BoolVar(&conf->ipv6, "ipv6", false, "restrict resolved IPs to v6");
  f.StringVar(&conf->Protocol, "proto", "http", "protocol to use to contact the nodes");
  f.Int64Var(&conf->Port, "port", -1,
             "what port to use to contact the nodes (if negative, infered from proto. 0 to use first listed "
             "port in subset");
  f.DurationVar(&conf->Interval, "every", std::chrono::seconds(2),
                "maximum duration between two configuration updates. [default: 2s]");
  f.Var(&conf->cmdLines, "postupdate",
        "command to be executed after each update. Be mindful that discovery will wait for all commands to "
        "finish before running the next update (can be specified multiple times)");
  return conf;
}

namespace {

constexpr int64_t kMaxPort = 65535;

// "[TEMPLATE:]OUTPUT": the template file (possibly empty) and the output, or
// nothing when the value names no output.
struct OutputSpec {
  std::string template_file;
  std::string output;
};

// "out.cfg" gives an empty template and out.cfg, "a.tpl:out.cfg" gives both, and ":out.cfg" again
// gives an empty template. "", "a.tpl:" and "a:b:c" are refused, so neither path can contain a
// colon.
std::optional<OutputSpec> SplitNodefile(std::string_view value) {
  const size_t first = value.find(':');
  if (first == std::string_view::npos) {
    if (value.empty()) return std::nullopt;
    return OutputSpec{"", std::string(value)};
  }
  if (value.find(':', first + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view output = value.substr(first + 1);
  if (output.empty()) return std::nullopt;
  return OutputSpec{std::string(value.substr(0, first)), std::string(output)};
}

}  // namespace

platform::Result<std::unique_ptr<GenericConf>> InitResolver(Resolver& source, std::string_view program,
                                                            std::span<const std::string> args) {
  const std::string_view word = args.empty() ? std::string_view() : std::string_view(args[0]);
  std::unique_ptr<GenericConf> conf = NewGenConf(program, word);
  // Has to come before Parse, which would otherwise reject the source's options as undefined. The
  // source keeps a pointer to conf, which is destroyed on a failed return, so the source must not
  // be used after one.
  source.InitConfParser(*conf);

  // Skips the source word; subspan(1) on an empty span would be undefined.
  if (Error e = conf->Flags.Parse(args.empty() ? args : args.subspan(1)); e.Failed()) return Fail(e);

  if (conf->ipv4 && conf->ipv6) return Fail("--ipv4 and --ipv6 are mutually exclusive");
  if (conf->ipv4) conf->AddressFamily = kIPv4Only;
  if (conf->ipv6) conf->AddressFamily = kIPv6Only;

  // Only the exact text "http" gives 80; "https", "HTTP" and an empty protocol all give 443. Port
  // 0 is not negative and stays 0.
  if (conf->Port < 0) conf->Port = conf->Protocol == "http" ? 80 : 443;
  if (conf->Port > kMaxPort) return Fail("--port must be a positive integer, less than 65536");

  if (conf->Interval <= platform::Duration(0))
    return Fail("--every must specify a strictly positive duration");

  // Compares each name with those before it, case-sensitively: a, b, a fails at i = 2 against j =
  // 0.
  for (size_t i = 0; i < conf->SearchGroups.size(); ++i) {
    const std::string& name = conf->SearchGroups.Values()[i];
    for (size_t j = 0; j < i; ++j) {
      if (conf->SearchGroups.Values()[j] == name) return Fail("group " + name + " has been specified twice");
    }
  }

  platform::Result<std::string> host = platform::net::Hostname();
  if (!host.has_value()) return Fail(host.error());
  conf->Host = std::move(*host);

  // "-" is always a valid value: the error cannot come.
  if (conf->nodefiles.empty()) (void)conf->nodefiles.Set("-");
  for (const std::string& value : conf->nodefiles) {
    const std::optional<OutputSpec> spec = SplitNodefile(value);
    if (!spec.has_value()) return Fail("invalid --nodefile argument. Please use \"-\" to signify stdout");
    platform::Result<std::shared_ptr<ReportTemplate>> report =
        InitReportTemplate(spec->template_file, spec->output);
    if (!report.has_value()) return Fail(report.error());
    conf->Reports.push_back(std::move(*report));
  }

  platform::Result<std::vector<Cmd>> cmds = InitCmds(conf->cmdLines.Values());
  if (!cmds.has_value()) return Fail(cmds.error());
  conf->Cmds = std::move(*cmds);

  // Checked after the outputs and commands, so an error in one of those is reported first. Only
  // the first leftover word is named.
  if (!conf->Flags.Args().empty()) return Fail("Unexpected argument: " + conf->Flags.Args().front());

  if (Error e = source.CheckConf(); e.Failed()) return Fail(e);
  return conf;
}

platform::Result<std::vector<Cmd>> InitCmds(const std::vector<std::string>& lines) {
  std::vector<Cmd> cmds;
  for (const std::string& line : lines) {
    platform::Result<std::vector<std::string>> words = platform::shell::Split(line);
    if (!words.has_value()) return Fail(words.error());
    // A blank or comment-only line splits into no words; front() below needs at least one.
    if (words->empty())
      return Fail("invalid --postupdate argument " + platform::Quote(line) + ": no command given");
    platform::Result<std::string> path = platform::shell::LookPath(words->front());
    if (!path.has_value()) return Fail(path.error());
    // The first word is now held by path, so only its arguments remain: sh reload "a b" leaves
    // reload and a b.
    words->erase(words->begin());
    cmds.push_back(Cmd{line, std::move(*path), std::move(*words)});
  }
  return cmds;
}

}  // namespace tarnwatch::common
