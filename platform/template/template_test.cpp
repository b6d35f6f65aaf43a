#include "platform/template/template.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/template/test_binding.h"
#include "tests/support/alloc_counter.h"

namespace platform::text_template {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)

using namespace std::literals;  // NOLINT(google-build-using-namespace)

struct Case {
  std::string_view root;
  std::string_view text;
  bool renders;
  std::string_view want;
};

#include "platform/template/testdata/errors_cases.inc"
#include "platform/template/testdata/funcs_cases.inc"
#include "platform/template/testdata/language_cases.inc"
#include "platform/template/testdata/printf_cases.inc"
#include "platform/template/testdata/roots_cases.inc"

// The data of the tables: the same values as the Go side (test_binding.h).
class Fixture {
 public:
  Fixture()
      : groups_(SampleGroups()),
        groups_err_(SampleGroups()),
        groups_none_(SampleGroups()),
        g2_(SampleGroups()),
        pnode_(SamplePNode()),
        data_(SampleData(&g2_, &pnode_)),
        funcs_(TestFunctions()) {
    groups_err_.Err = &err3_;
    groups_none_.List.clear();
  }

  Value Root(std::string_view name) const {
    if (name == "data") return DataRoot(data_);
    if (name == "groups") return GroupsRoot(groups_);
    if (name == "groupserr") return GroupsRoot(groups_err_);
    if (name == "groupsnone") return GroupsRoot(groups_none_);
    if (name == "int") return Value::Int(7);
    return Value();  // "nil"
  }

  // Parses and renders as the Go side did: the output, or the error text.
  bool Run(std::string_view root, std::string_view text, std::string& out) const {
    out.clear();
    auto t = Template::Parse("t", text, funcs_);
    if (!t) {
      out = t.error().Message();
      return false;
    }
    if (Error e = t->Execute(out, Root(root))) {
      out = e.Message();
      return false;
    }
    return true;
  }

  const FuncMap& funcs() const { return funcs_; }

 private:
  ErrorString err3_{"line one\nline two\nline three"};
  Groups groups_, groups_err_, groups_none_, g2_;
  Node pnode_;
  Data data_;
  FuncMap funcs_;
};

template <size_t N>
void RunTable(const Case (&cases)[N]) {
  Fixture f;
  std::string out;
  for (const Case& c : cases) {
    bool ok = f.Run(c.root, c.text, out);
    EXPECT_EQ(ok, c.renders) << "root " << c.root << ", template " << c.text << "\n got: " << out;
    EXPECT_EQ(out, c.want) << "root " << c.root << ", template " << c.text;
  }
}

// Text, actions, trim markers, comments, constants, fields, methods,
// variables and their scopes, if/with/range/break/continue, define/template/block.
TEST(TemplateTableTest, Language) { RunTable(kLanguageCases); }
// The built-in functions and the caller's functions, with their failures.
TEST(TemplateTableTest, Functions) { RunTable(kFuncsCases); }
// printf's verbs, flags, widths, precisions and error markers, over every kind of value.
TEST(TemplateTableTest, Printf) { RunTable(kPrintfCases); }
// Messages whose line and column point into multi-line templates; lexer errors.
TEST(TemplateTableTest, Errors) { RunTable(kErrorsCases); }
// Other roots: the daemon's answer, with an error, nil and an int.
TEST(TemplateTableTest, Roots) { RunTable(kRootsCases); }

// ---------------------------------------------------------------- the daemon's templates

constexpr std::string_view kHeader =
    "# this was generated at: 2024-05-01 12:03:07.5186 +0000 UTC\n"
    "# using command: \"/usr/local/bin/tarnwatch dns --group api --group empty\"\n"
    "\n";

std::string RenderBuiltin(std::string_view text, const Groups& g) {
  FuncMap funcs;
  AddDaemonFunctions(funcs);
  auto t = Template::Parse("default", text, funcs);
  EXPECT_TRUE(t.has_value()) << t.error().Message();
  std::string out;
  EXPECT_FALSE(t->Execute(out, GroupsRoot(g)));
  return out;
}

TEST(BuiltinTemplateTest, FileTemplateIs460Bytes) { EXPECT_EQ(kFileTemplate.size(), 460u); }

TEST(BuiltinTemplateTest, FileTemplate) {
  EXPECT_EQ(RenderBuiltin(kFileTemplate, SampleGroups()), std::string(kHeader) +
                                                              "[api]\n"
                                                              "node-a = http://10.0.0.1:80\n"
                                                              "node-b = http://[2001:db8::2]:80\n"
                                                              "\n"
                                                              "[empty]\n"
                                                              "# this cluster is empty\n");
}

TEST(BuiltinTemplateTest, StdoutTemplate) {
  std::string text = "#BEGIN\n" + std::string(kFileTemplate) + "\n#END";
  EXPECT_EQ(text.size(), 472u);
  EXPECT_EQ(RenderBuiltin(text, SampleGroups()), "#BEGIN\n" + std::string(kHeader) +
                                                     "[api]\n"
                                                     "node-a = http://10.0.0.1:80\n"
                                                     "node-b = http://[2001:db8::2]:80\n"
                                                     "\n"
                                                     "[empty]\n"
                                                     "# this cluster is empty\n"
                                                     "\n#END");
}

TEST(BuiltinTemplateTest, ErrorHidesTheGroups) {
  Groups g = SampleGroups();
  ErrorString e{"line one\nline two\nline three"};
  g.Err = &e;
  EXPECT_EQ(RenderBuiltin(kFileTemplate, g),
            std::string(kHeader) +
                "# node generation failed because an error occured: line one\n# line two\n# line three\n");
}

TEST(BuiltinTemplateTest, NoGroupsGivesTheHeaderOnly) {
  Groups g = SampleGroups();
  g.List.clear();
  EXPECT_EQ(RenderBuiltin(kFileTemplate, g), kHeader);
}

TEST(BuiltinTemplateTest, MappedIPv4PrintsDotted) {
  Groups g = SampleGroups();
  g.List[0].Nodes[1].Addr = IP::V6({0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0001});
  std::string out = RenderBuiltin(kFileTemplate, g);
  EXPECT_NE(out.find("node-b = http://10.0.0.1:80\n"), std::string::npos) << out;
}

// ---------------------------------------------------------------- interface

TEST(TemplateTest, FailedRenderingLeavesTheOutputAsItWas) {
  auto t = Template::Parse("t", "kept? {{.Command}} {{.Nope}}");
  ASSERT_TRUE(t.has_value());
  Groups g = SampleGroups();
  std::string out = "before";
  Error e = t->Execute(out, GroupsRoot(g));
  EXPECT_EQ(e.Message(),
            "template: t:1:21: executing \"t\" at <.Nope>: can't evaluate field Nope in type *main.Groups");
  EXPECT_EQ(out, "before");
}

TEST(TemplateTest, UnknownFunctionIsRefusedAtParse) {
  auto t = Template::Parse("tpl.txt", "ok\n{{if false}}{{ FormatIPs .IP }}{{end}}");
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().Message(), "template: tpl.txt:2: function \"FormatIPs\" not defined");
}

TEST(TemplateTest, UnclosedActionIsRefusedAtParse) {
  auto t = Template::Parse("tpl.txt", "a\n{{ .Name ");
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().Message(), "template: tpl.txt:2: unclosed action");
}

TEST(TemplateTest, ExecuteTemplateAndHas) {
  auto t = Template::Parse("main", "{{define \"a\"}}A{{.}}{{end}}{{block \"b\" .}}B{{end}}main");
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(t->Has("main"));
  EXPECT_TRUE(t->Has("a"));
  EXPECT_TRUE(t->Has("b"));
  EXPECT_FALSE(t->Has("c"));
  EXPECT_EQ(t->Name(), "main");
  std::string out;
  EXPECT_FALSE(t->ExecuteTemplate(out, "a", Value::Int(1)));
  EXPECT_EQ(out, "A1");
  EXPECT_EQ(t->ExecuteTemplate(out, "c", Value()).Message(),
            "template: no template \"c\" associated with template \"main\"");
}

TEST(TemplateTest, TemplateOfOnlyDefinitionsRendersEmpty) {
  auto t = Template::Parse("t", "{{define \"a\"}}A{{end}}{{define \"b\"}}B{{end}}");
  ASSERT_TRUE(t.has_value());
  std::string out;
  EXPECT_FALSE(t->Execute(out, Value()));
  EXPECT_EQ(out, "");
  auto empty = Template::Parse("t", "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->Execute(out, Value()));
  EXPECT_EQ(out, "");
}

TEST(TemplateTest, CallerFunctionHidesBuiltin) {
  FuncMap funcs;
  funcs.Add("print", {{Param::Any()}, true},
            [](std::span<const Value>, CallContext&) -> CallResult { return Value::String("mine"); });
  auto t = Template::Parse("t", "{{print 1 2}}", funcs);
  ASSERT_TRUE(t.has_value());
  std::string out;
  EXPECT_FALSE(t->Execute(out, Value()));
  EXPECT_EQ(out, "mine");
}

TEST(TemplateTest, FunctionNamedBreakTurnsTheKeywordIntoACall) {
  FuncMap funcs;
  funcs.Add("break", {},
            [](std::span<const Value>, CallContext&) -> CallResult { return Value::String("b"); });
  auto t = Template::Parse("t", "{{break}}", funcs);
  ASSERT_TRUE(t.has_value()) << t.error().Message();
  std::string out;
  EXPECT_FALSE(t->Execute(out, Value()));
  EXPECT_EQ(out, "b");
}

TEST(TemplateTest, ConcurrentRenderingsOfOneTemplate) {
  FuncMap funcs;
  AddDaemonFunctions(funcs);
  auto t = Template::Parse("default", kFileTemplate, funcs);
  ASSERT_TRUE(t.has_value());
  Groups g = SampleGroups();
  std::string want;
  ASSERT_FALSE(t->Execute(want, GroupsRoot(g)));
  std::vector<std::thread> threads;
  threads.reserve(4);
  std::atomic<int> bad{0};
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        std::string out;
        if (t->Execute(out, GroupsRoot(g)) || out != want) ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

// ---------------------------------------------------------------- limits

TEST(TemplateLimitsTest, RecursiveTemplateStopsAtTheDepthLimit) {
  auto t = Template::Parse("t", "{{define \"a\"}}{{template \"a\" .}}{{end}}{{template \"a\" .}}");
  ASSERT_TRUE(t.has_value());
  std::string out;
  EXPECT_EQ(
      t->Execute(out, Value()).Message(),
      "template: t:1:25: executing \"a\" at <{{template \"a\" .}}>: exceeded maximum template depth (500)");
}

TEST(TemplateLimitsTest, RecursionBelowTheLimitWorks) {
  // Counts down a list: {{template "r" (slice . 1)}} for each element.
  auto t = Template::Parse("t",
                           "{{define \"r\"}}{{if .}}{{index . 0}}{{template \"r\" slice . 1}}{{end}}{{end}}"
                           "{{template \"r\" .Strs}}");
  ASSERT_TRUE(t.has_value());
  Groups g = SampleGroups();
  Node pn = SamplePNode();
  Data d = SampleData(&g, &pn);
  std::string out;
  EXPECT_FALSE(t->Execute(out, DataRoot(d)));
  EXPECT_EQ(out, "abc");
}

TEST(TemplateLimitsTest, DeepParenthesesAreRefused) {
  std::string text = "{{" + std::string(501, '(') + "1" + std::string(501, ')') + "}}";
  auto t = Template::Parse("t", text);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().Message(), "template: t:1: max expression depth exceeded");
  std::string ok = "{{" + std::string(499, '(') + "1" + std::string(499, ')') + "}}";
  auto t2 = Template::Parse("t", ok);
  ASSERT_TRUE(t2.has_value());
  std::string out;
  EXPECT_FALSE(t2->Execute(out, Value()));
  EXPECT_EQ(out, "1");
}

TEST(TemplateLimitsTest, DeepNestingIsRefused) {
  std::string deep;
  for (int i = 0; i < 501; ++i) deep += "{{if 1}}";
  deep += "x";
  for (int i = 0; i < 501; ++i) deep += "{{end}}";
  auto t = Template::Parse("t", deep);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().Message(), "template: t:1: max expression depth exceeded");
}

TEST(TemplateLimitsTest, DeepNestingWithRecursionStaysBounded) {
  // 450 nested ifs, and the template calls itself: the nesting bound stops it
  // before the stack runs out.
  std::string body;
  for (int i = 0; i < 450; ++i) body += "{{if 1}}";
  body += "{{template \"a\"}}";
  for (int i = 0; i < 450; ++i) body += "{{end}}";
  auto t = Template::Parse("t", "{{define \"a\"}}" + body + "{{end}}{{template \"a\"}}");
  ASSERT_TRUE(t.has_value()) << t.error().Message();
  std::string out;
  Error e = t->Execute(out, Value());
  EXPECT_NE(e.Message().find("exceeded maximum nesting depth"), std::string::npos) << e.Message();
}

TEST(TemplateLimitsTest, OutputAndStepBounds) {
  auto t = Template::Parse("t", "{{range .Strs}}{{printf \"%100d\" 1}}{{end}}");
  ASSERT_TRUE(t.has_value());
  Groups g = SampleGroups();
  Node pn = SamplePNode();
  Data d = SampleData(&g, &pn);
  std::string out = "x";
  EXPECT_EQ(t->Execute(out, DataRoot(d), ExecOptions{.max_output = 250}).Message(),
            "template: t: output exceeds 250 bytes");
  EXPECT_EQ(out, "x");
  EXPECT_EQ(t->Execute(out, DataRoot(d), ExecOptions{.max_steps = 4}).Message(),
            "template: t: rendering exceeds 4 steps");
  EXPECT_FALSE(t->Execute(out, DataRoot(d), ExecOptions{.max_output = 400, .max_steps = 100}));
}

// ---------------------------------------------------------------- memory

Groups ManyGroups(int groups, int nodes) {
  Groups g = SampleGroups();
  g.List.clear();
  for (int i = 0; i < groups; ++i) {
    Group grp{"group-" + std::to_string(i), {}};
    for (int j = 0; j < nodes; ++j) {
      IP ip = (j % 2 == 0)
                  ? IP::V4(10, 0, static_cast<uint8_t>(i), static_cast<uint8_t>(j))
                  : IP::V6({0x2001, 0xdb8, 0, 0, 0, 0, static_cast<uint16_t>(i), static_cast<uint16_t>(j)});
      grp.Nodes.push_back(Node{"node-" + std::to_string(j), "http", 8080, ip});
    }
    g.List.push_back(std::move(grp));
  }
  return g;
}

long AllocationsOfRendering(const Template& t, const Groups& g) {
  std::string out;
  out.reserve(1 << 20);
  long before = testsupport::Allocations();
  Error e = t.Execute(out, GroupsRoot(g));
  long n = testsupport::Allocations() - before;
  EXPECT_FALSE(e) << e.Message();
  return n;
}

TEST(TemplateMemoryTest, NoAllocationPerNode) {
  FuncMap funcs;
  AddDaemonFunctions(funcs);
  auto t = Template::Parse("default", kFileTemplate, funcs);
  ASSERT_TRUE(t.has_value());
  Groups small = ManyGroups(10, 10);
  Groups large = ManyGroups(1000, 10);
  long a = AllocationsOfRendering(*t, small);
  long b = AllocationsOfRendering(*t, large);
  // A constant per rendering (variable stack, lookup caches), nothing per node.
  EXPECT_EQ(a, b);
  EXPECT_LE(b, 8);
}

}  // namespace
}  // namespace platform::text_template
