#include "src/common/report.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "tests/support/test_support.h"

namespace tarnwatch::common {
namespace {

using platform::net::IP;

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "CEST-2", 1);  // NOLINT(concurrency-mt-unsafe)
    tzset();                    // NOLINT(concurrency-mt-unsafe)
  }
  void TearDown() override {
    unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe)
    tzset();         // NOLINT(concurrency-mt-unsafe)
  }

  // Two groups: api with an IPv4 and an IPv6 node, and empty.
  static Groups Sample() {
    Groups g;
    g.List = {Group{"api",
                    {Node{"node-a", "http", 80, IP::V4(10, 0, 0, 1)},
                     Node{"node-b", "http", 80, *IP::Parse("2001:db8::2")}}},
              Group{"empty", {}}};
    g.Time = platform::Time::FromUnix(1714564987, 518'600'000, true);  // 2024-05-01 14:03:07.5186 +0200
    g.Command = "/usr/local/bin/tarnwatch dns --group api --group empty";
    return g;
  }

  static std::string Render(std::string_view template_file, std::string_view out, const Groups& g) {
    platform::Result<std::shared_ptr<ReportTemplate>> r = InitReportTemplate(template_file, out);
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    platform::Result<std::string> text = (*r)->FillReport(g);
    EXPECT_TRUE(text.has_value()) << text.error().Message();
    return text.value_or("");
  }

  // A user template in a file of its own.
  std::string RenderUser(std::string_view text, const Groups& g) {
    testsupport::WriteFile(dir / "user.tpl", text);
    return Render(dir / "user.tpl", "out", g);
  }

  testsupport::TempDir dir;
};

constexpr std::string_view kHeader =
    "# this was generated at: 2024-05-01 14:03:07.5186 +0200 CEST\n"
    "# using command: \"/usr/local/bin/tarnwatch dns --group api --group empty\"\n"
    "\n";

TEST_F(ReportTest, BuiltInTemplates) {
  const std::string body =
      "[api]\n"
      "node-a = http://10.0.0.1:80\n"
      "node-b = http://[2001:db8::2]:80\n"
      "\n"
      "[empty]\n"
      "# this cluster is empty\n";
  EXPECT_EQ(Render("", "/tmp/out", Sample()), std::string(kHeader) + body);
  EXPECT_EQ(Render("", "-", Sample()), "#BEGIN\n" + std::string(kHeader) + body + "\n#END");

  Groups none = Sample();
  none.List.clear();
  EXPECT_EQ(Render("", "/tmp/out", none), kHeader);

  Groups failed = Sample();
  failed.Err = platform::Error("lookup a: temporary failure\nlookup b: temporary failure\nthird");
  EXPECT_EQ(Render("", "/tmp/out", failed),
            std::string(kHeader) +
                "# node generation failed because an error occured: lookup a: temporary failure\n"
                "# lookup b: temporary failure\n"
                "# third\n");
}

TEST_F(ReportTest, BuiltInTemplateTexts) {
  EXPECT_EQ(BuiltInTemplate(false).size(), 460u);
  EXPECT_EQ(BuiltInTemplate(true).size(), 472u);
  EXPECT_EQ(BuiltInTemplate(true), "#BEGIN\n" + BuiltInTemplate(false) + "\n#END");
  EXPECT_EQ(BuiltInTemplate(false).find(" \n"), std::string::npos) << "no line ends in a blank";
}

TEST_F(ReportTest, ValuesAndMethodsAsGoPrintsThem) {
  struct Case {
    std::string_view tpl, out;
  };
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
  EXPECT_EQ(RenderUser("{{.Err.Error}}|{{printf \"%q\" .Err}}", failed),
            "first line\nsecond|\"first line\\nsecond\"");
}

TEST_F(ReportTest, ErrorsNameTheTemplate) {
  // Parse errors: at start-up, named after the file's base name.
  std::filesystem::create_directories(dir / "a/b");
  testsupport::WriteFile(dir / "a/b/unknown.tpl", "line\n{{ Nope .List }}");
  platform::Result<std::shared_ptr<ReportTemplate>> r = InitReportTemplate(dir / "a/b/unknown.tpl", "out");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "template: unknown.tpl:2: function \"Nope\" not defined");

  testsupport::WriteFile(dir / "unclosed.tpl", "{{ .List ");
  r = InitReportTemplate(dir / "unclosed.tpl", "out");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "template: unclosed.tpl:1: unclosed action");

  r = InitReportTemplate(dir / "missing.tpl", "out");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "open " + (dir / "missing.tpl") + ": no such file or directory");

  // Execution errors: at each rendering, with nothing of the text returned.
  testsupport::WriteFile(dir / "field.tpl", "before {{.Nope}}");
  r = InitReportTemplate(dir / "field.tpl", "out");
  ASSERT_TRUE(r.has_value());
  platform::Result<std::string> text = (*r)->FillReport(Sample());
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().Message(),
            "template: field.tpl:1:9: executing \"field.tpl\" at <.Nope>: can't evaluate field Nope in type "
            "*common.Groups");
  EXPECT_EQ((*r)->String(), "{outPath: \"out\", templateFile: \"" + (dir / "field.tpl") + "\"}");
}

TEST(FormatTest, FormatIPAndFormatReplace) {
  EXPECT_EQ(FormatIP(IP::V4(10, 0, 0, 1)), "10.0.0.1");
  EXPECT_EQ(FormatIP(IP::V4(10, 0, 0, 1).To16()), "10.0.0.1");
  EXPECT_EQ(FormatIP(*IP::Parse("2001:db8::2")), "[2001:db8::2]");
  EXPECT_EQ(FormatIP(IP()), "[<nil>]");
  struct Case {
    std::string_view subject, old_text, new_text, out;
  };
  const Case cases[] = {
      {"a-b-c", "-", "+", "a+b+c"}, {"aaa", "aa", "b", "ba"}, {"abc", "", "X", "XaXbXcX"},
      {"héé", "", ".", ".h.é.é."},  {"", "", "X", "X"},       {"x\ny", "\n", "\n# ", "x\n# y"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatReplace(c.subject, c.old_text, c.new_text), c.out) << c.subject;
}

}  // namespace
}  // namespace tarnwatch::common
