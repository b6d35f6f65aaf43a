/*
 * Checks reports from template text to final output, mostly by exact comparison. The fixture fixes
 * the time zone and supplies a sample answer; tests change their own copy of it to add errors, odd
 * addresses or an empty list. Templates are built in or written to user.tpl in a temporary
 * directory, then go through InitReportTemplate and FillReport as in normal use. Tables pair a
 * template with its output or its full error message. The last test calls the two formatting
 * functions directly.
 */
#include "src/common/report.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <span>
#include <string>

#include "tests/support/test_support.h"

namespace tarnwatch::common {
namespace {

using platform::net::IP;

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // POSIX counts offsets westward, so "CEST-2" is a zone named CEST two hours east of UTC, with
    // no daylight saving rule. Expected times therefore end in "+0200 CEST" on any machine.
    setenv("TZ", "CEST-2", 1);  // NOLINT(concurrency-mt-unsafe)
    // Makes the C library take over the changed TZ before a time is formatted.
    tzset();                    // NOLINT(concurrency-mt-unsafe)
  }
  void TearDown() override {
    unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe)
    // Needed again after the removal, or the library could go on using the test's zone.
    tzset();         // NOLINT(concurrency-mt-unsafe)
  }

  // Two groups: api with an IPv4 and an IPv6 node, and empty.
  static Groups Sample() {
    Groups g;
    // The api group covers both address families, the second group the branch for a group without
    // nodes.
    g.List = {Group{"api",
                    {Node{"node-a", "http", 80, IP::V4(10, 0, 0, 1)},
                     Node{"node-b", "http", 80, *IP::Parse("2001:db8::2")}}},
              Group{"empty", {}}};
    // 1714564987 is 12:03:07 UTC, hence 14:03:07 in the test's zone. The 518,600,000 nanoseconds
    // print as ".5186", without trailing zeros.
    g.Time = platform::Time::FromUnix(1714564987, 518'600'000, true);  // 2024-05-01 14:03:07.5186 +0200
    g.Command = "/usr/local/bin/tarnwatch dns --group api --group empty";
    return g;
  }

  static std::string Render(std::string_view template_file, std::string_view out, const Groups& g) {
    platform::Result<std::shared_ptr<ReportTemplate>> r = InitReportTemplate(template_file, out);
    // EXPECT is used because gtest's ASSERT macros can't be used in a function that returns a
    // value.
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    platform::Result<std::string> text = (*r)->FillReport(g);
    EXPECT_TRUE(text.has_value()) << text.error().Message();
    return text.value_or("");
  }

  // A user template in a file of its own.
  std::string RenderUser(std::string_view text, const Groups& g) {
    testsupport::WriteFile(dir / "user.tpl", text);
    // With a template file given, "out" is merely stored; the output path affects the text just
    // when a built-in is chosen.
    return Render(dir / "user.tpl", "out", g);
  }

  struct Case {
    std::string_view tpl;
    // Tells whether out holds rendered text or an error message.
    bool renders;
    std::string_view out;  // the output, or the error
  };

  // Renders each case's template (user.tpl) over g: its output or its error.
  void RunTable(std::span<const Case> cases, const Groups& g) {
    for (const Case& c : cases) {
      // The file is overwritten for each case under the same name, which is why the expected
      // messages all say "user.tpl".
      testsupport::WriteFile(dir / "user.tpl", c.tpl);
      platform::Result<std::shared_ptr<ReportTemplate>> r = InitReportTemplate(dir / "user.tpl", "out");
      // A template that doesn't parse ends the whole table, so cases with renders false must fail
      // during execution, not in parsing.
      ASSERT_TRUE(r.has_value()) << c.tpl << ": " << r.error().Message();
      platform::Result<std::string> text = (*r)->FillReport(g);
      // Checked apart from the text, so that an error message can't pass for rendered output that
      // happens to match.
      EXPECT_EQ(text.has_value(), c.renders) << c.tpl;
      EXPECT_EQ(text.has_value() ? *text : text.error().Message(), c.out) << c.tpl;
    }
  }

  testsupport::TempDir dir;
};

// What the built-in template prints before it branches on Err, so it opens the output with groups,
// without groups and with an error.
constexpr std::string_view kHeader =
    "# this was generated at: 2024-05-01 14:03:07.5186 +0200 CEST\n"
    "# using command: \"/usr/local/bin/tarnwatch dns --group api --group empty\"\n"
    "\n";

TEST_F(ReportTest, BuiltInTemplates) {
  // The blank line stands between the groups because the template writes a newline ahead of each
  // group whose index isn't 0.
  const std::string body =
      "[api]\n"
      "node-a = http://10.0.0.1:80\n"
      "node-b = http://[2001:db8::2]:80\n"
      "\n"
      "[empty]\n"
      "# this cluster is empty\n";
  EXPECT_EQ(Render("", "/tmp/out", Sample()), std::string(kHeader) + body);
  // The body already ends in a newline, so the "\n" before "#END" shows as an empty line.
  EXPECT_EQ(Render("", "-", Sample()), "#BEGIN\n" + std::string(kHeader) + body + "\n#END");

  Groups none = Sample();
  // Ranging over an empty list prints nothing, so the header is the entire output.
  none.List.clear();
  EXPECT_EQ(Render("", "/tmp/out", none), kHeader);

  Groups failed = Sample();
  // Three lines check that each newline in the error becomes "\n# ", which keeps the later lines
  // comments. The groups are still in the answer, yet the error branch leaves them out.
  failed.Err = platform::Error("lookup a: temporary failure\nlookup b: temporary failure\nthird");
  EXPECT_EQ(Render("", "/tmp/out", failed),
            std::string(kHeader) +
                "# node generation failed because an error occured: lookup a: temporary failure\n"
                "# lookup b: temporary failure\n"
                "# third\n");
}

TEST_F(ReportTest, BuiltInTemplatePrintsMappedIPv4Dotted) {
  Groups g = Sample();
  // A mapped address is stored in 16 bytes but counts as IPv4, so it must appear without brackets.
  g.List[0].Nodes[1].IP = *IP::Parse("::ffff:10.0.0.1");
  const std::string out = Render("", "/tmp/out", g);
  EXPECT_NE(out.find("node-b = http://10.0.0.1:80\n"), std::string::npos) << out;
}

TEST_F(ReportTest, BuiltInTemplateTexts) {
  EXPECT_EQ(BuiltInTemplate(false).size(), 460u);
  // The difference of 12 is "#BEGIN\n" with 7 characters plus "\n#END" with 5. A deliberate change
  // to the template has to update both sizes.
  EXPECT_EQ(BuiltInTemplate(true).size(), 472u);
  EXPECT_EQ(BuiltInTemplate(true), "#BEGIN\n" + BuiltInTemplate(false) + "\n#END");
  // Looks at the template's source text, not at rendered output.
  EXPECT_EQ(BuiltInTemplate(false).find(" \n"), std::string::npos) << "no line ends in a blank";
}

TEST_F(ReportTest, ValuesAndMethodsAsGoPrintsThem) {
  struct Case {
    // Hides the fixture's Case: the templates here must all render, so no flag is needed.
    std::string_view tpl, out;
  };
  // For an address, %d prints the bytes as numbers while %x prints the hex of its text:
  // "31302e..." starts with the characters "10.". In "20 api80" the 20 is two lengths, 2 and 0,
  // written side by side, and print puts no space between a string and a number.
  const Case cases[] = {
      {"{{range .List}}{{range .Nodes}}{{.IP.To4}}|{{.IP.To16}}|{{.IP.IsLoopback}}|{{.IP.IsPrivate}}|"
       "{{printf \"%d\" .IP}}|{{printf \"%x\" .IP}}|{{printf \"%T\" .IP}}\n{{end}}{{end}}",
       "10.0.0.1|10.0.0.1|false|true|[10 0 0 1]|31302e302e302e31|net.IP\n"
       "<nil>|2001:db8::2|false|false|[32 1 13 184 0 0 0 0 0 0 0 0 0 0 0 2]|323030313a6462383a3a32|net.IP\n"},
      {"{{.Time.Unix}} {{.Time.IsZero}} {{.Time.Format \"2006-01-02T15:04:05Z07:00\"}} "
       "{{printf \"%T %T %T\" . .List .Err}}",
       "1714564987 false 2024-05-01T14:03:07+02:00 *common.Groups []common.Group <nil>"},
      {"{{with index .List 0}}{{index .Nodes 0}} {{.}} {{(index .Nodes 1).IP.Equal (index .Nodes "
       "1).IP}}{{end}} "
       "{{index .List 1}}",
       "{node-a http 80 10.0.0.1} {api [{node-a http 80 10.0.0.1} {node-b http 80 2001:db8::2}]} true {empty "
       "[]}"},
      {"{{.Err}} {{printf \"%v|%s\" .Err .Err}}", "<nil> <nil>|%!s(<nil>)"},
      {"{{range .List}}{{.Nodes | len}}{{end}} {{$n := index (index .List 0).Nodes 0}}"
       "{{print (index .List 0).Name 80 $n.IP $n.IP}} {{printf \"%T %d\" $n.Port $n.Port}}",
       "20 api80 10.0.0.1 10.0.0.1 uint64 80"},
      {"{{FormatIP (index (index .List 0).Nodes 0).IP.To16}} {{FormatReplace \"a-b-c\" \"-\" \"+\"}}",
       "10.0.0.1 a+b+c"},
  };
  for (const Case& c : cases) EXPECT_EQ(RenderUser(c.tpl, Sample()), c.out) << c.tpl;

  Groups failed = Sample();
  failed.Err = platform::Error("first line\nsecond");
  // %q quotes the message itself, so its newline appears as a backslash and an n.
  EXPECT_EQ(RenderUser("{{.Err.Error}}|{{printf \"%q\" .Err}}", failed),
            "first line\nsecond|\"first line\\nsecond\"");
}

// The answer as templates see it: how it prints, and the messages that
// name its types.
TEST_F(ReportTest, AnswerAsTemplatesSeeIt) {
  // The numbers in a message are the line and a column counted from 0. In "{{.List.Foo}}" the
  // failing .Foo starts at column 7, after two braces and five characters of .List. The type named
  // is the one the field was looked up in, so it changes from *common.Groups at the root to
  // common.Group inside the range.
  const Case cases[] = {
      {"{{.List}}", true, "[{api [{node-a http 80 10.0.0.1} {node-b http 80 2001:db8::2}]} {empty []}]"},
      {"{{range .List}}{{.Name}}:{{len .Nodes}} {{end}}", true, "api:2 empty:0 "},
      {"{{.Err}}", true, "<nil>"},
      {"{{printf \"%v\" .}}", true,
       "&{[{api [{node-a http 80 10.0.0.1} {node-b http 80 2001:db8::2}]} {empty []}] <nil> 2024-05-01 "
       "14:03:07.5186 +0200 CEST /usr/local/bin/tarnwatch dns --group api --group empty}"},
      {"{{.Time.Unix}}", true, "1714564987"},
      {"{{index .List 1}}", true, "{empty []}"},
      {"{{(index .List 0).Nodes}}", true, "[{node-a http 80 10.0.0.1} {node-b http 80 2001:db8::2}]"},
      {"{{printf \"%+v\" (index .List 0)}}", true,
       "{Name:api Nodes:[{Name:node-a Proto:http Port:80 IP:10.0.0.1} {Name:node-b Proto:http Port:80 "
       "IP:2001:db8::2}]}"},
      {"{{.Foo}}", false,
       "template: user.tpl:1:2: executing \"user.tpl\" at <.Foo>: can't evaluate field Foo in type "
       "*common.Groups"},
      {"{{.List.Foo}}", false,
       "template: user.tpl:1:7: executing \"user.tpl\" at <.List.Foo>: can't evaluate field Foo in type "
       "[]common.Group"},
      {"{{range .List}}{{.Foo}}{{end}}", false,
       "template: user.tpl:1:17: executing \"user.tpl\" at <.Foo>: can't evaluate field Foo in type "
       "common.Group"},
      {"{{range .List}}{{range .Nodes}}{{.IP.Foo}}{{end}}{{end}}", false,
       "template: user.tpl:1:36: executing \"user.tpl\" at <.IP.Foo>: can't evaluate field Foo in type "
       "net.IP"},
  };
  RunTable(cases, Sample());

  Groups failed = Sample();
  failed.Err = platform::Error("line one\nline two\nline three");
  // These cases need an error that is set: it counts as true in an if, and len looks through the
  // pointer, so its message names errors.errorString without a star.
  const Case failed_cases[] = {
      {"{{.Err}}", true, "line one\nline two\nline three"},
      {"{{.Err.Error}}", true, "line one\nline two\nline three"},
      {"{{printf \"%q\" .Err}}", true, "\"line one\\nline two\\nline three\""},
      {"{{if .Err}}E{{end}}", true, "E"},
      {"{{len .Err}}", false,
       "template: user.tpl:1:2: executing \"user.tpl\" at <len .Err>: error calling len: len of type "
       "errors.errorString"},
  };
  RunTable(failed_cases, failed);
}

// FormatIP and FormatReplace as templates call them: their results, and
// the engine's checks of their arguments.
TEST_F(ReportTest, FunctionsAsTemplatesCallThem) {
  Groups g = Sample();
  // Fills the second group with the two unusual addresses: a mapped IPv4, which prints dotted, and
  // one of zero length, which prints "<nil>".
  g.List[1].Nodes = {Node{"node-c", "udp", 5432, *IP::Parse("::ffff:10.0.0.9")},
                     Node{"node-d", "udp", 53, IP()}};
  // A nil literal is accepted for an address but refused for a string. Literals and evaluated
  // values fail with different wording: 1 gives "expected string; found 1", .Port gives "wrong
  // type for value". A wrong argument count is reported at the function's name, a wrong type at
  // the argument.
  const Case cases[] = {
      {"{{range .List}}{{range .Nodes}}{{FormatIP .IP}}|{{end}}{{end}}", true,
       "10.0.0.1|[2001:db8::2]|10.0.0.9|[<nil>]|"},
      {"{{range .List}}{{range .Nodes}}{{FormatIP .IP}} {{.IP}} {{print .IP .IP}}|{{end}}{{end}}", true,
       "10.0.0.1 10.0.0.1 10.0.0.1 10.0.0.1|[2001:db8::2] 2001:db8::2 2001:db8::2 2001:db8::2|10.0.0.9 "
       "10.0.0.9 "
       "10.0.0.9 10.0.0.9|[<nil>] <nil> <nil> <nil>|"},
      {"{{FormatIP nil}}", true, "[<nil>]"},
      {"{{with index .List 0}}{{with index .Nodes 0}}{{.IP | FormatIP}}{{end}}{{end}}", true, "10.0.0.1"},
      {"{{FormatIP .Command}}", false,
       "template: user.tpl:1:11: executing \"user.tpl\" at <.Command>: wrong type for value; expected "
       "net.IP; "
       "got string"},
      {"{{FormatIP}}", false,
       "template: user.tpl:1:2: executing \"user.tpl\" at <FormatIP>: wrong number of args for FormatIP: "
       "want 1 "
       "got 0"},
      {"{{with index .List 0}}{{with index .Nodes 0}}{{FormatIP .IP .IP}}{{end}}{{end}}", false,
       "template: user.tpl:1:47: executing \"user.tpl\" at <FormatIP>: wrong number of args for FormatIP: "
       "want "
       "1 got 2"},
      {"{{FormatReplace \"a-b-c\" \"-\" \"+\"}}", true, "a+b+c"},
      {"{{FormatReplace \"abc\" \"\" \"-\"}}", true, "-a-b-c-"},
      {"{{FormatReplace \"h\xc3\xa9llo\" \"\" \".\"}}", true, ".h.\xc3\xa9.l.l.o."},
      // The piped value is the last argument: "-g" in "--group" is replaced.
      {"{{.Command | FormatReplace \"--group\" \"-g\"}}", true,
       "-/usr/local/bin/tarnwatch dns --group api --group emptyroup"},
      {"{{FormatReplace .Err \"a\" \"b\"}}", false,
       "template: user.tpl:1:16: executing \"user.tpl\" at <.Err>: wrong type for value; expected string; "
       "got "
       "error"},
      {"{{FormatReplace 1 \"a\" \"b\"}}", false,
       "template: user.tpl:1:16: executing \"user.tpl\" at <1>: expected string; found 1"},
      {"{{FormatReplace nil \"a\" \"b\"}}", false,
       "template: user.tpl:1:16: executing \"user.tpl\" at <nil>: cannot assign nil to string"},
      {"{{with index .List 0}}{{with index .Nodes 0}}{{FormatReplace .Port \"a\" \"b\"}}{{end}}{{end}}",
       false,
       "template: user.tpl:1:61: executing \"user.tpl\" at <.Port>: wrong type for value; expected string; "
       "got "
       "uint64"},
      {"{{FormatReplace \"a\" \"b\"}}", false,
       "template: user.tpl:1:2: executing \"user.tpl\" at <FormatReplace>: wrong number of args for "
       "FormatReplace: want 3 got 2"},
  };
  RunTable(cases, g);

  Groups failed = Sample();
  failed.Err = platform::Error("boom\nsecond line");
  // With an error set, the message names the type inside the interface, *errors.errorString; with
  // none set, as above, it names the interface type error. The second case shows why the built-in
  // template calls print first: FormatReplace takes strings, not errors.
  const Case failed_cases[] = {
      {"{{FormatReplace .Err \"a\" \"b\"}}", false,
       "template: user.tpl:1:16: executing \"user.tpl\" at <.Err>: wrong type for value; expected string; "
       "got "
       "*errors.errorString"},
      {"{{FormatReplace (print .Err) \"\\n\" \"\\n# \"}}", true, "boom\n# second line"},
  };
  RunTable(failed_cases, failed);
}

TEST_F(ReportTest, ErrorsNameTheTemplate) {
  // Parse errors: at start-up, named after the file's base name.
  std::filesystem::create_directories(dir / "a/b");
  // The unknown function is on the second line, so the message must carry the 2. The directories
  // must not appear in the template's name.
  testsupport::WriteFile(dir / "a/b/unknown.tpl", "line\n{{ Nope .List }}");
  platform::Result<std::shared_ptr<ReportTemplate>> r = InitReportTemplate(dir / "a/b/unknown.tpl", "out");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "template: unknown.tpl:2: function \"Nope\" not defined");

  testsupport::WriteFile(dir / "unclosed.tpl", "{{ .List ");
  r = InitReportTemplate(dir / "unclosed.tpl", "out");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "template: unclosed.tpl:1: unclosed action");

  // The read fails before parsing starts, so the message has the full path and no "template:"
  // prefix.
  r = InitReportTemplate(dir / "missing.tpl", "out");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "open " + (dir / "missing.tpl") + ": no such file or directory");

  // Execution errors: at each rendering, with nothing of the text returned.
  testsupport::WriteFile(dir / "field.tpl", "before {{.Nope}}");
  r = InitReportTemplate(dir / "field.tpl", "out");
  // Parsing succeeds although the field doesn't exist, since fields are looked up during
  // execution.
  ASSERT_TRUE(r.has_value());
  platform::Result<std::string> text = (*r)->FillReport(Sample());
  // "before " precedes the failing action, at column 9 after its 7 characters and two braces, yet
  // the caller gets the error alone.
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().Message(),
            "template: field.tpl:1:9: executing \"field.tpl\" at <.Nope>: can't evaluate field Nope in type "
            "*common.Groups");
  // String shows the full path of the template file, unlike error messages, which use its base
  // name.
  EXPECT_EQ((*r)->String(), "{outPath: \"out\", templateFile: \"" + (dir / "field.tpl") + "\"}");
}

// Needs neither the zone nor a directory, hence no fixture.
TEST(FormatTest, FormatIPAndFormatReplace) {
  EXPECT_EQ(FormatIP(IP::V4(10, 0, 0, 1)), "10.0.0.1");
  EXPECT_EQ(FormatIP(IP::V4(10, 0, 0, 1).To16()), "10.0.0.1");
  EXPECT_EQ(FormatIP(*IP::Parse("2001:db8::2")), "[2001:db8::2]");
  EXPECT_EQ(FormatIP(IP()), "[<nil>]");
  struct Case {
    std::string_view subject, old_text, new_text, out;
  };
  // "aaa" checks that matches don't overlap. With an empty old text, "héé" gets four dots for
  // three characters in five bytes, and an empty subject still gets one insertion.
  const Case cases[] = {
      {"a-b-c", "-", "+", "a+b+c"}, {"aaa", "aa", "b", "ba"}, {"abc", "", "X", "XaXbXcX"},
      {"héé", "", ".", ".h.é.é."},  {"", "", "X", "X"},       {"x\ny", "\n", "\n# ", "x\n# y"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatReplace(c.subject, c.old_text, c.new_text), c.out) << c.subject;
}

}  // namespace
}  // namespace tarnwatch::common
