/*
 * Runs InitResolver on whole command lines and times Sleeper against the steady clock.
 * FakeResolver plays the source: it registers one option, keeps the configuration pointer and
 * counts its checks, while Init adds the source word and captures what goes to stderr. The table
 * tests pin the exact error texts and which check wins when several fail. The Sleeper tests use
 * wide time bounds, so that a slow machine does not fail them while a wrong wait still does.
 */
#include "src/common/conf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "src/common/report.h"
#include "tests/support/test_support.h"

namespace tarnwatch::common {
namespace {

using testsupport::CaptureFd;

// A source that registers one option and whose check can be made to fail.
class FakeResolver : public Resolver {
 public:
  platform::Error CheckConf() override {
    ++checks;
    return check_error;
  }
  void InitConfParser(GenericConf& conf) override {
    conf.Flags.StringVar(&zone, "zone", "", "a source option");
    // Kept so that a test can compare it with the address of the configuration that InitResolver
    // returns.
    gconf = &conf;
  }
  Groups Resolve() override { return {}; }

  GenericConf* gconf = nullptr;
  std::string zone;
  // A default Error lets the check pass; a test sets one to make it fail.
  platform::Error check_error;
  int checks = 0;
};

struct Outcome {
  platform::Result<std::unique_ptr<GenericConf>> conf;
  std::string stderr_text;
};

Outcome Init(FakeResolver& source, std::vector<std::string> words) {
  // Cases list only the words after the source word, which InitResolver expects first.
  words.insert(words.begin(), "fake");
  // Has to exist before InitResolver runs, since parsing writes errors and the option listing to
  // stderr.
  CaptureFd err(STDERR_FILENO);
  Outcome o{InitResolver(source, "/usr/bin/tarnwatch", words), ""};
  o.stderr_text = err.Text();
  return o;
}

TEST(InitResolverTest, Defaults) {
  FakeResolver source;
  Outcome o = Init(source, {});
  ASSERT_TRUE(o.conf.has_value()) << o.conf.error().Message();
  const GenericConf& c = **o.conf;
  EXPECT_EQ(c.Port, 80);
  EXPECT_EQ(c.Protocol, "http");
  EXPECT_EQ(c.Interval, std::chrono::seconds(2));
  EXPECT_EQ(c.AddressFamily, 0);
  EXPECT_FALSE(c.Once);
  EXPECT_TRUE(c.Cmds.empty());
  EXPECT_TRUE(c.PidFiles.empty());
  ASSERT_EQ(c.Reports.size(), 1u);
  EXPECT_EQ(c.Reports[0]->GetOutputPath(), "-");
  EXPECT_EQ(c.Reports[0]->GetTemplateFile(), "");
  EXPECT_FALSE(c.Host.empty());
  // The program word goes into the name unshortened, path included.
  EXPECT_EQ(c.Flags.Name(), "/usr/bin/tarnwatch fake");
  // The same object the source was given, not a copy: the source's pointer stays good after the
  // result is handed over.
  EXPECT_EQ(source.gconf, &c);
  EXPECT_EQ(source.checks, 1);
  EXPECT_EQ(o.stderr_text, "");
}

// Rows that break two rules show which check comes first: --port 65536 with --every 0 gives the
// port error. A leftover word also ends option parsing, so in "stray --nodefile a:b:c" the bad
// value is not seen and stray is reported, whereas with stray at the end the --nodefile error
// comes first. A boolean takes its value only after "=", which leaves the false of "--once false"
// as an argument.
TEST(InitResolverTest, ChecksInOrder) {
  struct Case {
    std::vector<std::string> words;
    std::string_view error;  // empty: accepted
  };
  const Case cases[] = {
      {{"--ipv4", "--ipv6", "--port", "999999"}, "--ipv4 and --ipv6 are mutually exclusive"},
      {{"--port", "65535"}, ""},
      {{"--port", "0"}, ""},
      {{"--port", "65536"}, "--port must be a positive integer, less than 65536"},
      {{"--port", "65635"}, "--port must be a positive integer, less than 65536"},
      {{"--port", "65536", "--every", "0"}, "--port must be a positive integer, less than 65536"},
      {{"--every", "0"}, "--every must specify a strictly positive duration"},
      {{"--every", "-1s"}, "--every must specify a strictly positive duration"},
      {{"--every", "1ns"}, ""},
      {{"--group", "a", "--group", "b", "--group", "a"}, "group a has been specified twice"},
      {{"--group", "A", "--group", "a"}, ""},
      {{"--nodefile", "a:b:c"}, "invalid --nodefile argument. Please use \"-\" to signify stdout"},
      {{"--nodefile", "tpl:"}, "invalid --nodefile argument. Please use \"-\" to signify stdout"},
      {{"--nodefile", ""}, "invalid --nodefile argument. Please use \"-\" to signify stdout"},
      {{"--nodefile", "::"}, "invalid --nodefile argument. Please use \"-\" to signify stdout"},
      {{"stray", "--nodefile", "a:b:c"}, "Unexpected argument: stray"},
      {{"--nodefile", "a:b:c", "stray"}, "invalid --nodefile argument. Please use \"-\" to signify stdout"},
      {{"--once", "false"}, "Unexpected argument: false"},
      {{"--once=false"}, ""},
      {{"--", "--group", "x"}, "Unexpected argument: --group"},
      {{"--postupdate", "sh -c 'unclosed"}, "EOF found when expecting closing quote."},
      {{"--postupdate", "no-such-program-anywhere reload"},
       "exec: \"no-such-program-anywhere\": executable file not found in $PATH"},
      {{"--postupdate", "  # only a comment"},
       "invalid --postupdate argument \"  # only a comment\": no command given"},
      {{"--postupdate", ""}, "invalid --postupdate argument \"\": no command given"},
      {{"--postupdate", "sh -c 'unclosed", "stray"}, "EOF found when expecting closing quote."},
      {{"--zone", "fr-par-1", "--proto", "https"}, ""},
  };
  for (const Case& c : cases) {
    FakeResolver source;
    Outcome o = Init(source, c.words);
    const std::string what = ::testing::PrintToString(c.words);
    if (c.error.empty()) {
      // gtest evaluates the streamed message only when the expectation fails, so error() is not
      // read from a result that holds a configuration.
      EXPECT_TRUE(o.conf.has_value()) << what << ": " << o.conf.error().Message();
    } else {
      // ASSERT rather than EXPECT, because the next line reads error(), which is valid only on a
      // failed result.
      ASSERT_FALSE(o.conf.has_value()) << what;
      EXPECT_EQ(o.conf.error().Message(), c.error) << what;
      EXPECT_EQ(source.checks, 0) << what << ": the source is checked last";
    }
  }
}

TEST(InitResolverTest, CompletedValues) {
  struct Case {
    std::vector<std::string> words;
    int64_t port;
    int64_t family;
  };
  // The port follows from an exact match on "http", so HTTP and an empty protocol both end at 443,
  // and -5 counts as unset and becomes 80. The text 0x1f is read as hexadecimal: 16 + 15 = 31. One
  // dash works as well as two.
  const Case cases[] = {
      {{"--proto", "https"}, 443, 0},
      {{"--proto", "HTTP"}, 443, 0},
      {{"--proto="}, 443, 0},
      {{"--proto", "http", "--port", "-5"}, 80, 0},
      {{"--port", "0x1f"}, 31, 0},
      {{"--ipv4"}, 80, 1},
      {{"-ipv6"}, 80, 2},
  };
  for (const Case& c : cases) {
    FakeResolver source;
    Outcome o = Init(source, c.words);
    ASSERT_TRUE(o.conf.has_value()) << ::testing::PrintToString(c.words);
    EXPECT_EQ((*o.conf)->Port, c.port) << ::testing::PrintToString(c.words);
    EXPECT_EQ((*o.conf)->AddressFamily, c.family) << ::testing::PrintToString(c.words);
  }
}

TEST(InitResolverTest, OutputsAndCommands) {
  testsupport::TempDir dir;
  const std::string tpl = dir / "my.tpl";
  testsupport::WriteFile(tpl, "{{range .List}}{{.Name}}{{end}}");
  FakeResolver source;
  // The three accepted forms of the value: output alone, template and output, and an empty
  // template before the colon. The temporary directory's path must not contain a colon, or the
  // values would split elsewhere.
  Outcome o = Init(source, {"--nodefile", dir / "plain.cfg", "--nodefile", tpl + ":" + (dir / "out.cfg"),
                            "--nodefile", ":" + (dir / "colon.cfg"), "--postupdate", "sh reload \"a b\"",
                            "--warnpid", "/run/a.pid", "--warnpid", "/run/b.pid"});
  ASSERT_TRUE(o.conf.has_value()) << o.conf.error().Message();
  const GenericConf& c = **o.conf;
  ASSERT_EQ(c.Reports.size(), 3u);
  EXPECT_EQ(c.Reports[0]->GetTemplateFile(), "");
  EXPECT_EQ(c.Reports[1]->GetTemplateFile(), tpl);
  EXPECT_EQ(c.Reports[1]->GetOutputPath(), dir / "out.cfg");
  EXPECT_EQ(c.Reports[2]->GetTemplateFile(), "");
  EXPECT_EQ(c.Reports[2]->GetOutputPath(), dir / "colon.cfg");
  ASSERT_EQ(c.Cmds.size(), 1u);
  EXPECT_EQ(c.Cmds[0].Line, "sh reload \"a b\"");
  // Only the end is compared, since the directory depends on the PATH of the machine.
  EXPECT_TRUE(c.Cmds[0].Path.ends_with("/sh")) << c.Cmds[0].Path;
  // The quotes keep "a b" as one argument, and sh itself has moved to Path.
  EXPECT_EQ(c.Cmds[0].Args, (std::vector<std::string>{"reload", "a b"}));
  EXPECT_EQ(c.PidFiles.Values(), (std::vector<std::string>{"/run/a.pid", "/run/b.pid"}));
  EXPECT_EQ(c.PidFiles.String(), "/run/a.pid, /run/b.pid");
  EXPECT_TRUE(c.PidFiles.Contains("/run/b.pid"));
  EXPECT_FALSE(c.PidFiles.Contains("/run/c.pid"));
}

TEST(InitResolverTest, ParseErrorsAndHelpWriteTheListing) {
  {
    FakeResolver source;
    Outcome o = Init(source, {"--version"});
    ASSERT_FALSE(o.conf.has_value());
    // The message shows one dash although the option was given with two.
    EXPECT_EQ(o.conf.error().Message(), "flag provided but not defined: -version");
    // Only the start is compared here; the Listing test covers the full text.
    EXPECT_TRUE(o.stderr_text.starts_with(
        "flag provided but not defined: -version\nUsage of /usr/bin/tarnwatch fake:\n"))
        << o.stderr_text;
  }
  {
    FakeResolver source;
    Outcome o = Init(source, {"--help"});
    ASSERT_FALSE(o.conf.has_value());
    EXPECT_EQ(o.conf.error().Message(), "flag: help requested");
    // Help is a failure too, so no configuration comes back, but unlike an unknown option it
    // prints no error line above the listing.
    EXPECT_TRUE(o.stderr_text.starts_with("Usage of /usr/bin/tarnwatch fake:\n")) << o.stderr_text;
  }
}

// The whole listing of the generic options plus one source option, as users
// see it after --help.
TEST(InitResolverTest, Listing) {
  FakeResolver source;
  Outcome o = Init(source, {"-h"});
  // Compared as a whole, so a changed help text or default in NewGenConf has to be changed here
  // too. Options appear by name, not in order of registration, and a default that is false or
  // empty is left out.
  EXPECT_EQ(
      o.stderr_text,
      "Usage of /usr/bin/tarnwatch fake:\n"
      "  -every duration\n"
      "    \tmaximum duration between two configuration updates. [default: 2s] (default 2s)\n"
      "  -group value\n"
      "    \tcluster names (CNAME, groups, endpoint, depending on your submodule, can be specified "
      "multiple times)\n"
      "  -ipv4\n"
      "    \trestrict resolved IPs to v4\n"
      "  -ipv6\n"
      "    \trestrict resolved IPs to v6\n"
      "  -nodefile value\n"
      "    \ttakes a [TEMPLATE:]OUTPUT, where TEMPLATE is an optional text/template template, and "
      "OUTPUT is the path of the output file (\"-\" for stdout) (can be specified multiple times) "
      "[default: -]\n"
      "  -once\n"
      "    \tupdate the configuration once then exit\n"
      "  -port int\n"
      "    \twhat port to use to contact the nodes (if negative, infered from proto. 0 to use first "
      "listed port in subset (default -1)\n"
      "  -postupdate value\n"
      "    \tcommand to be executed after each update. Be mindful that discovery will wait for all "
      "commands to finish before running the next update (can be specified multiple times)\n"
      "  -proto string\n"
      "    \tprotocol to use to contact the nodes (default \"http\")\n"
      "  -warnpid value\n"
      "    \tfile(s) to read to retrieve the pid(s) that need warning (can be specified multiple times)\n"
      "  -zone string\n"
      "    \ta source option\n");
}

TEST(InitResolverTest, SourceCheckIsLastAndItsErrorReturned) {
  FakeResolver source;
  source.check_error = platform::Error("no group given");
  // With no words given the generic checks pass, so the failure can only come from the source.
  Outcome o = Init(source, {});
  ASSERT_FALSE(o.conf.has_value());
  EXPECT_EQ(o.conf.error().Message(), "no group given");
  EXPECT_EQ(source.checks, 1);
}

TEST(SleeperTest, PassesStartOneIntervalApart) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  Sleeper s;
  s.Interval = milliseconds(300);
  const auto t0 = steady_clock::now();
  s.SleepRemainingInterval();  // first call: no wait
  const auto t1 = steady_clock::now();
  s.SleepRemainingInterval();
  const auto t2 = steady_clock::now();
  // Well under the 300 ms interval, so a wait on the first call would show, with room left for a
  // slow machine.
  EXPECT_LT(t1 - t0, milliseconds(200));
  // The first call notes its time shortly before t1 is read, so the measured gap can fall a little
  // short of 300 ms; 10 ms are allowed for that.
  EXPECT_GE(t2 - t1, milliseconds(290));
  // 350 ms have passed against an interval of 300, so nothing is left to wait for and the next
  // call returns at once.
  std::this_thread::sleep_for(milliseconds(350));  // a pass longer than the interval
  const auto t3 = steady_clock::now();
  s.SleepRemainingInterval();
  EXPECT_LT(steady_clock::now() - t3, milliseconds(200));
}

TEST(SleeperTest, AStopEndsTheWait) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  Sleeper s;
  s.Interval = std::chrono::hours(1);
  std::stop_source source;
  // Notes a time, so that the next call has nearly the whole hour to wait.
  EXPECT_TRUE(s.SleepRemainingInterval(source.get_token()));  // first call: no wait
  std::stop_token token = source.get_token();
  // Declared after source, so it is joined before the source it refers to is destroyed.
  std::jthread stopper([&source] {
    std::this_thread::sleep_for(milliseconds(100));
    source.request_stop();
  });
  const auto t0 = steady_clock::now();
  EXPECT_FALSE(s.SleepRemainingInterval(token));
  const auto waited = steady_clock::now() - t0;
  // The stopper may start its 100 ms before t0 is read, hence the lower bound of 90.
  EXPECT_GE(waited, milliseconds(90));
  EXPECT_LT(waited, milliseconds(600));
  // Once stopped, at once, even without a previous pass.
  EXPECT_FALSE(s.SleepRemainingInterval(token));
  // With no previous pass there is nothing to wait for, so the false that follows comes from the
  // stop alone.
  s.Reset();
  EXPECT_FALSE(s.SleepRemainingInterval(token));
  // Measured from t0, so it bounds all three calls together.
  EXPECT_LT(steady_clock::now() - t0, milliseconds(600));
}

TEST(SleeperTest, AStopThatNeverComesChangesNothing) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  Sleeper s;
  s.Interval = milliseconds(200);
  std::stop_source source;
  const auto t0 = steady_clock::now();
  // The token comes from a live source, so the waiting goes through the condition variable and not
  // the plain sleep used for an empty token.
  EXPECT_TRUE(s.SleepRemainingInterval(source.get_token()));
  // The first call only notes the time; this one waits the 200 ms.
  EXPECT_TRUE(s.SleepRemainingInterval(source.get_token()));
  EXPECT_GE(steady_clock::now() - t0, milliseconds(190));
  // A very long interval does not overflow the time of the wait.
  s.Interval = platform::Duration::max();
  // Ends the wait after about 50 ms, without which the next call would go on sleeping in steps of
  // a day.
  std::jthread stopper([&source] {
    std::this_thread::sleep_for(milliseconds(50));
    source.request_stop();
  });
  // Adding the whole remainder of the largest duration to the current time would overflow; the
  // wait is cut to 24 hours first. The time noted by the second call above is what makes this one
  // wait at all.
  EXPECT_FALSE(s.SleepRemainingInterval(source.get_token()));
}

}  // namespace
}  // namespace tarnwatch::common
