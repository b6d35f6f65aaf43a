/*
 * Checks the option set through its public calls: registration, parsing, messages and the listing.
 * Options registers flags of every kind on a set and, after Parse, turns the values and leftover
 * words into one line of text, so a table row can compare the whole outcome with a single string.
 * List and Switch play the part of option kinds that a caller defines and owns. Output is
 * collected through SetOutput, except in the tests that rely on the default path to standard
 * error.
 */
#include "platform/flags/flagset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/quote.h"

namespace platform::flags {
namespace {

using namespace std::chrono_literals;

// A repeatable option: every occurrence appends.
class List : public Value {
 public:
  // Items given here act as the default. Set adds to them without clearing them, so -tag c on a
  // default of a and b gives a, b and c.
  explicit List(std::vector<std::string> items = {}) : items(std::move(items)) {}
  Error Set(std::string_view text) override {
    items.emplace_back(text);
    return Error();
  }
  // The listing shows this joined text as the default: a and b print as (default a, b), without
  // quotes because Var registers with quote_default false.
  std::string String() const override {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
  }
  std::vector<std::string> items;
};

// A bool flag of the caller's own kind, whose zero value prints as "off".
class Switch : public Value {
 public:
  // Records the text before judging it, so refused words show in the state too: -mode=bad leaves
  // "bad" in sets while on keeps its former value, unlike the built-in bool flag, which turns
  // false.
  Error Set(std::string_view text) override {
    sets.emplace_back(text);
    // A bare -mode arrives as the text "true", because ParseOne passes that to a bool flag without
    // a value; the bare form would be refused if only "on" were accepted.
    if (text == "true" || text == "on") {
      on = true;
    } else if (text == "off") {
      on = false;
    } else {
      // ParseOne puts this text after the colon of its own message, so the user sees the reason
      // given by the caller's kind.
      return Error("want on or off");
    }
    return Error();
  }
  std::string String() const override { return on ? "on" : "off"; }
  // Lets -mode stand alone and keeps the next word from being taken as its value, so "on" has to
  // be given as -mode=on.
  bool IsBoolFlag() const override { return true; }
  // Equals String() at registration, while on is still false, so the listing shows no default for
  // this flag.
  std::string ZeroString() const override { return "off"; }
  bool on = false;
  std::vector<std::string> sets;
};

std::string QuoteList(const std::vector<std::string>& items) {
  std::string out = "[";
  // The opening bracket is already one character, so a space goes before each item except the
  // first. An empty item still gets its quotes, so an empty word followed by -v prints as [""
  // "-v"].
  for (const std::string& item : items) out += (out.size() > 1 ? " " : "") + Quote(item);
  return out + "]";
}

// Every kind of option, with the listing shapes they produce. The expected
// texts below were produced by Go 1.19's flag package with the same options.
struct Options {
  // The set keeps pointers to these members, so the object has to stay in place for as long as the
  // set is used. Members are built before this body runs, so tags already holds a and b when Var
  // records its default text.
  explicit Options(FlagSet& set) {
    set.BoolVar(&v, "v", false, "verbose output");
    set.BoolVar(&x, "x", true, "one letter, on by default");
    // The quoted word gives even a bool flag a value name in the listing, although the flag still
    // does not take the next word.
    set.BoolVar(&dry_run, "dry-run", false, "only show `what` would happen");
    set.Int64Var(&port, "port", -1, "port to `listen` on");
    // The line feed checks that the listing indents the second help line as well. The default of 0
    // equals the zero text and is not shown.
    set.Int64Var(&retries, "retries", 0, "number of retries\nper request");
    set.StringVar(&proto, "proto", "http", "protocol to use");
    set.StringVar(&label, "label", "", "a label");
    // The bracketed part is plain help text to the listing, which still adds its own (default 2s).
    set.DurationVar(&every, "every", 2s, "interval between runs [default: 2s]");
    // A back quote without a partner stays in the text, and the value name falls back to the
    // kind's word, duration.
    set.DurationVar(&timeout, "timeout", 0s, "time limit with a single ` back quote");
    set.Var(&items, "item", "an item (can be given many times)");
    set.Var(&tags, "tag", "a tag");
    set.Var(&mode, "mode", "switch `mode`\non or off");
  }

  // All values and the leftover words, in the form Go's %v and %q print them.
  std::string State(const FlagSet& set) const {
    // The rows of the table match this text byte for byte, so a field added here changes the
    // expected state of each row. Durations print as nanosecond counts: 2s is 2000000000.
    return "v=" + std::string(v ? "true" : "false") + " x=" + (x ? "true" : "false") +
           " dry=" + (dry_run ? "true" : "false") + " port=" + std::to_string(port) +
           " retries=" + std::to_string(retries) + " proto=" + Quote(proto) + " label=" + Quote(label) +
           " every=" + std::to_string(every.count()) + " timeout=" + std::to_string(timeout.count()) +
           " items=" + QuoteList(items.items) + " tags=" + QuoteList(tags.items) +
           " mode=" + (mode.on ? "true" : "false") + "/" + QuoteList(mode.sets) +
           " rest=" + QuoteList(set.Args());
  }

  // These get their first values from the registrations in the constructor, which store the
  // defaults; State depends on that.
  bool v, x, dry_run;
  int64_t port, retries;
  std::string proto, label;
  Duration every, timeout;
  List items;
  List tags{{"a", "b"}};
  Switch mode;
};

// Entries stand in the byte order of their names, not in the order of registration. The same text
// is expected after any mistake, even one that changed a value: "--port --v" leaves port at 0, yet
// the listing still says (default -1), because default texts are recorded at registration.
constexpr std::string_view kUsage =
    "Usage of prog sub:\n"
    "  -dry-run what\n"
    "    \tonly show what would happen\n"
    "  -every duration\n"
    "    \tinterval between runs [default: 2s] (default 2s)\n"
    "  -item value\n"
    "    \tan item (can be given many times)\n"
    "  -label string\n"
    "    \ta label\n"
    "  -mode mode\n"
    "    \tswitch mode\n"
    "    \ton or off\n"
    "  -port listen\n"
    "    \tport to listen on (default -1)\n"
    "  -proto string\n"
    "    \tprotocol to use (default \"http\")\n"
    "  -retries int\n"
    "    \tnumber of retries\n"
    "    \tper request\n"
    "  -tag value\n"
    "    \ta tag (default a, b)\n"
    "  -timeout duration\n"
    "    \ttime limit with a single ` back quote\n"
    "  -v\tverbose output\n"
    "  -x\tone letter, on by default (default true)\n";

TEST(FlagSetTest, ParsesLikeGo) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: none
    // Compared after failures as well, to pin down what a refused value leaves in its target and
    // which words were consumed.
    std::string state;  // Options::State after parsing
  };
  // A refused integer leaves 0 or the clamped limit in port, not its default of -1. A leading 0
  // means octal, so 017 is 15 (8 + 7) and 08 is a parse error. Words consumed before a mistake are
  // missing from rest: "--port --v" leaves nothing, while ---x is refused before it is consumed
  // and stays.
  const Case cases[] =
      {
          {{},
           "",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-v", "--x=false", "-port", "8080", "--proto=https", "rest", "-v"},
           "",
           R"(v=true x=false dry=false port=8080 retries=0 proto="https" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=["rest" "-v"])"},
          {{"--port", "--v"},
           "invalid value \"--v\" for flag -port: parse error",
           R"(v=false x=true dry=false port=0 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"--proto", "--v", "-v"},
           "",
           R"(v=true x=true dry=false port=-1 retries=0 proto="--v" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-v", "false"},
           "",
           R"(v=true x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=["false"])"},
          {{"-v=false", "-x=0", "-dry-run=T"},
           "",
           R"(v=false x=false dry=true port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-v=maybe"},
           "invalid boolean value \"maybe\" for -v: parse error",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-v=", "a"},
           "invalid boolean value \"\" for -v: parse error",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=["a"])"},
          {{"--bogus=1"},
           "flag provided but not defined: -bogus",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-version"},
           "flag provided but not defined: -version",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-port"},
           "flag needs an argument: -port",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-port", "80.0"},
           "invalid value \"80.0\" for flag -port: parse error",
           R"(v=false x=true dry=false port=0 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-port", "99999999999999999999"},
           "invalid value \"99999999999999999999\" for flag -port: value out of range",
           R"(v=false x=true dry=false port=9223372036854775807 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-port", "-9223372036854775809"},
           "invalid value \"-9223372036854775809\" for flag -port: value out of range",
           R"(v=false x=true dry=false port=-9223372036854775808 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-port=0x1f", "-retries=017"},
           "",
           R"(v=false x=true dry=false port=31 retries=15 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-port=08"},
           "invalid value \"08\" for flag -port: parse error",
           R"(v=false x=true dry=false port=0 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-every", "1h 30m"},
           "invalid value \"1h 30m\" for flag -every: parse error",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=0 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-every=-1.5s", "-timeout=0"},
           "",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=-1500000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"---x"},
           "bad flag syntax: ---x",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=["---x"])"},
          {{"-=x"},
           "bad flag syntax: -=x",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=["-=x"])"},
          {{"--=x"},
           "bad flag syntax: --=x",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=["--=x"])"},
          {{"--", "-v"},
           "",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=["-v"])"},
          {{"-", "-v"},
           "",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=["-" "-v"])"},
          {{"", "-v"},
           "",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=["" "-v"])"},
          {{"-v", "--", "--", "x"},
           "",
           R"(v=true x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=["--" "x"])"},
          {{"-h"},
           "flag: help requested",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"--help=false"},
           "flag: help requested",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-h=1", "-bogus"},
           "flag: help requested",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=["-bogus"])"},
          {{"--proto", "-h"},
           "",
           R"(v=false x=true dry=false port=-1 retries=0 proto="-h" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-item", "a", "--item=b", "-item", "-c"}, "", R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=["a" "b" "-c"] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-tag", "c"},
           "",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b" "c"] mode=false/[] rest=[])"},
          {{"-mode", "-mode=off", "-mode=on"},
           "",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=true/["true" "off" "on"] rest=[])"},
          {{"-mode=bad"},
           "invalid boolean value \"bad\" for -mode: want on or off",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/["bad"] rest=[])"},
          {{"-label", "tab\there \"q\" \\ \xff µs"},
           "",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="tab\there \"q\" \\ \xff µs" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-port", "tab\t\xff"},
           "invalid value \"tab\\t\\xff\" for flag -port: parse error",
           R"(v=false x=true dry=false port=0 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-proto=a=b"},
           "",
           R"(v=false x=true dry=false port=-1 retries=0 proto="a=b" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-proto"},
           "flag needs an argument: -proto",
           R"(v=false x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
          {{"-v", "-v=1", "x", "-v"},
           "",
           R"(v=true x=true dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=["x" "-v"])"},
          {{"-x=yes"},
           "invalid boolean value \"yes\" for -x: parse error",
           R"(v=false x=false dry=false port=-1 retries=0 proto="http" label="" every=2000000000 timeout=0 items=[] tags=["a" "b"] mode=false/[] rest=[])"},
      };
  for (const Case& c : cases) {
    // Names the row by its arguments when an expectation fails, since the rows share the checks
    // below.
    SCOPED_TRACE(QuoteList(c.args));
    // A new set and new Options for each row, so that values changed by one row cannot reach the
    // next.
    FlagSet set("prog sub");
    std::string output;
    // Appends because a mistake reaches the output in two calls, first the message and then the
    // listing.
    set.SetOutput([&output](std::string_view text) { output += text; });
    Options options(set);

    const Error err = set.Parse(c.args);

    // A row with an empty error states success, so the message of an error that did not fail has
    // to be empty too.
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_EQ(options.State(set), c.state);
    // A mistake is written before the listing; help writes the listing alone.
    if (IsHelpRequested(err)) {
      EXPECT_EQ(output, kUsage);
    } else if (err.Failed()) {
      EXPECT_EQ(output, c.error + "\n" + std::string(kUsage));
    } else {
      // Success has to leave the output untouched, also when words are left over.
      EXPECT_EQ(output, "");
    }
  }
}

TEST(FlagSetTest, ListingShapes) {
  // Without a name the header is "Usage:"; a one-letter bool flag goes on a
  // new line once it has a value name; names sort by byte, so a multibyte
  // name sorts last and upper case first; a text default is quoted.
  FlagSet set("");
  std::string output;
  set.SetOutput([&output](std::string_view text) { output += text; });
  // The registrations below store the first values; this test prints the listing without calling
  // Parse.
  bool q, e;
  std::string say, z;
  Duration wait;
  int64_t n;
  // Two spaces, the dash and q make 4 bytes and the value name adds 6 more, so the entry passes
  // the limit of 4 and its help moves to the next line.
  set.BoolVar(&q, "q", true, "quiet `level`");
  // In UTF-8 this letter takes two bytes, so its entry is 5 bytes long and misses the one-line
  // form. Its first byte lies above the ASCII range and strings compare bytes as unsigned, which
  // sorts it after "wait".
  set.BoolVar(&e, "\u00e9", false, "accent");
  // The quotes and the tab inside this default come out escaped, so the default stays on one line.
  set.StringVar(&say, "say", "a \"b\"\tc", "what to say");
  // The listing shows the formatter's form of the value: 90 minutes become 1h30m0s.
  set.DurationVar(&wait, "wait", 90min, "how long");
  set.Int64Var(&n, "n", 0, "count");
  set.StringVar(&z, "Z", "", "upper case sorts first");

  // Uses the same Defaults() as a failed Parse, so these shapes also hold for the listing after a
  // mistake.
  set.PrintUsage();

  EXPECT_EQ(output,
            "Usage:\n"
            "  -Z string\n"
            "    \tupper case sorts first\n"
            "  -n int\n"
            "    \tcount\n"
            "  -q level\n"
            "    \tquiet level (default true)\n"
            "  -say string\n"
            "    \twhat to say (default \"a \\\"b\\\"\\tc\")\n"
            "  -wait duration\n"
            "    \thow long (default 1h30m0s)\n"
            "  -\u00e9\n"
            "    \taccent\n");
}

// SetOutput is left out here, so the writer installed by the constructor receives the text.
TEST(FlagSetTest, WritesToStandardErrorByDefault) {
  FlagSet set("prog");
  bool v;
  set.BoolVar(&v, "v", false, "verbose");
  // Has to come before Parse, which writes at once; GetCapturedStderr then ends the capture and
  // returns the text.
  testing::internal::CaptureStderr();
  // The vector lasts only to the end of this statement, which is enough because Parse copies the
  // leftover words into the set.
  const Error err = set.Parse(std::vector<std::string>{"-bogus"});
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.Message(), "flag provided but not defined: -bogus");
  EXPECT_EQ(written,
            "flag provided but not defined: -bogus\n"
            "Usage of prog:\n"
            "  -v\tverbose\n");
}

// EXPECT_DEATH runs its statement in a child process, so the abort in Add does not end the test
// run, and matches the pattern against the child's standard error. The set therefore keeps its
// default output.
TEST(FlagSetDeathTest, BadRegistrationAborts) {
  // The first name is valid in each use, so it is the second registration that aborts.
  const auto define = [](std::string first, std::string second) {
    FlagSet set("prog");
    bool a, b;
    set.BoolVar(&a, std::move(first), false, "");
    set.BoolVar(&b, std::move(second), false, "");
  };
  // The redefinition message begins with the set's name when there is one; the other two messages
  // name only the flag.
  EXPECT_DEATH(define("v", "v"), "prog flag redefined: v");
  EXPECT_DEATH(define("v", "-w"), "flag \"-w\" begins with -");
  EXPECT_DEATH(define("v", "a=b"), "flag \"a=b\" contains =");
}

}  // namespace
}  // namespace platform::flags
