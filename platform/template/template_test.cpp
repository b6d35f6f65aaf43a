/*
 * Tests the template engine through its public interface. Tables of cases, included from generated
 * data, run against one fixture of sample roots and compare either the output or the error text.
 * Separate tests cover a realistic report, the handling of failures and names, concurrent
 * rendering, and the bounds on depth, output and steps. The last part counts allocations to show
 * that rendering cost does not grow with the number of items.
 */
#include "platform/template/template.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/template/test_data.h"
#include "tests/support/alloc_counter.h"

namespace platform::text_template {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)

using namespace std::literals;  // NOLINT(google-build-using-namespace)

// One table row. root is a name that Fixture::Root knows, and renders says how to read want: as
// the output when true, as the full error message when false. The tables included below need this
// type declared first.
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

// The data of the tables: the same values as the Go side
// (scripts/gen/template_cases.go).
class Fixture {
 public:
  // Member order matters: inv2_ and pitem_ are declared before data_, whose initializer takes
  // their addresses. inventory_err_ points at err3_ in the same object, so a copied Fixture would
  // still refer to the source's error.
  Fixture()
      : inventory_(SampleInventory()),
        inventory_err_(SampleInventory()),
        inventory_none_(SampleInventory()),
        inv2_(SampleInventory()),
        pitem_(SamplePItem()),
        data_(SampleData(&inv2_, &pitem_)),
        funcs_(TestFunctions()) {
    inventory_err_.Err = &err3_;
    inventory_none_.Shelves.clear();
  }

  Value Root(std::string_view name) const {
    if (name == "data") return DataRoot(data_);
    if (name == "inventory") return InventoryRoot(inventory_);
    if (name == "inventoryerr") return InventoryRoot(inventory_err_);
    if (name == "inventorynone") return InventoryRoot(inventory_none_);
    if (name == "int") return Value::Int(7);
    return Value();  // "nil"
  }

  // Parses and renders as the Go side did: the output, or the error text.
  bool Run(std::string_view root, std::string_view text, std::string& out) const {
    out.clear();
    // The name "t" shows up in the messages, so the wanted errors in the tables depend on it.
    auto t = Template::Parse("t", text, funcs_);
    if (!t) {
      out = t.error().Message();
      return false;
    }
    if (Error e = t->Execute(out, Root(root)); e.Failed()) {
      out = e.Message();
      return false;
    }
    return true;
  }

  const FuncMap& funcs() const { return funcs_; }

 private:
  ErrorString err3_{"line one\nline two\nline three"};
  Inventory inventory_, inventory_err_, inventory_none_, inv2_;
  Item pitem_;
  Data data_;
  FuncMap funcs_;
};

template <size_t N>
void RunTable(const Case (&cases)[N]) {
  Fixture f;
  std::string out;
  // Failures are reported with EXPECT, so one bad row does not hide those after it; the message
  // names its root and template.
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
// Other roots: the inventory, with an error and with no shelves, nil and an int.
TEST(TemplateTableTest, Roots) { RunTable(kRootsCases); }

// ---------------------------------------------------------------- a report

// A report over the inventory in the manner of a generated configuration
// file: a header, a section per shelf, a line per item with a function of a
// named list type, and the error in place of the sections.
constexpr std::string_view kReportTemplate =
    "# counted at: {{ .Time }}\n"
    "# note: \"{{ .Note }}\"\n"
    "\n"
    "{{if .Err}}# counting failed: {{ replace (print .Err) \"\\n\" \"\\n# \" }}\n"
    "{{ else }}{{ range $i, $shelf := .Shelves }}{{if $i}}\n"
    "{{ end }}[{{ $shelf.Name }}]\n"
    "{{ if not $shelf.Items}}# this shelf is empty\n"
    "{{ else }}{{ range $j, $item := $shelf.Items }}"
    "{{ $item.Name }} = {{ $item.Kind }}/{{ label $item.Code }}:{{ $item.Count }}\n"
    "{{ end }}{{ end }}{{ end }}{{end}}";

std::string RenderReport(const Inventory& v) {
  auto t = Template::Parse("report", kReportTemplate, TestFunctions());
  EXPECT_TRUE(t.has_value()) << t.error().Message();
  std::string out;
  EXPECT_FALSE(t->Execute(out, InventoryRoot(v)).Failed());
  return out;
}

TEST(ReportTemplateTest, SectionsErrorsAndEmptyShelves) {
  constexpr std::string_view kHeader =
      "# counted at: 2024-05-01 12:03:07.5186 +0000 UTC\n"
      "# note: \"/srv/stock/count --shelf tools --shelf empty\"\n"
      "\n";
  // The template tests $i before a section, and index 0 counts as false, so the blank line appears
  // between shelves but not before the first. The two items cover both shapes of a code: 4 bytes
  // plain, 16 bytes in brackets.
  EXPECT_EQ(RenderReport(SampleInventory()),
            std::string(kHeader) +
                "[tools]\n"
                "hammer = steel/0a-00-00-01:80\n"
                "saw = steel/[20-01-0d-b8-00-00-00-00-00-00-00-00-00-00-00-02]:80\n"
                "\n"
                "[empty]\n"
                "# this shelf is empty\n");
  Inventory failed = SampleInventory();
  ErrorString e{"line one\nline two\nline three"};
  // The error takes the place of the shelves although they are still filled in. The template's
  // replace puts "# " after each line break, so a message of three lines stays a comment
  // throughout.
  failed.Err = &e;
  EXPECT_EQ(RenderReport(failed),
            std::string(kHeader) + "# counting failed: line one\n# line two\n# line three\n");
  Inventory none = SampleInventory();
  none.Shelves.clear();
  EXPECT_EQ(RenderReport(none), kHeader);
}

// ---------------------------------------------------------------- interface

TEST(TemplateTest, FailedRenderingLeavesTheOutputAsItWas) {
  // Text and .Note come before the failing field, so some output has been produced by the time of
  // the error and has to be taken back. Column 18 is the offset of .Nope counted from 0.
  auto t = Template::Parse("t", "kept? {{.Note}} {{.Nope}}");
  ASSERT_TRUE(t.has_value());
  Inventory v = SampleInventory();
  std::string out = "before";
  Error e = t->Execute(out, InventoryRoot(v));
  EXPECT_EQ(
      e.Message(),
      "template: t:1:18: executing \"t\" at <.Nope>: can't evaluate field Nope in type *main.Inventory");
  EXPECT_EQ(out, "before");
}

TEST(TemplateTest, UnknownFunctionIsRefusedAtParse) {
  auto t = Template::Parse("tpl.txt", "ok\n{{if false}}{{ labels .Code }}{{end}}");
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().Message(), "template: tpl.txt:2: function \"labels\" not defined");
}

TEST(TemplateTest, UnclosedActionIsRefusedAtParse) {
  auto t = Template::Parse("tpl.txt", "a\n{{ .Name ");
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().Message(), "template: tpl.txt:2: unclosed action");
}

TEST(TemplateTest, ExecuteTemplateAndHas) {
  // Covers the three ways a name comes into being: define, block and the top-level template
  // itself. ExecuteTemplate then renders "a" on its own, without the text of "main".
  auto t = Template::Parse("main", "{{define \"a\"}}A{{.}}{{end}}{{block \"b\" .}}B{{end}}main");
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(t->Has("main"));
  EXPECT_TRUE(t->Has("a"));
  EXPECT_TRUE(t->Has("b"));
  EXPECT_FALSE(t->Has("c"));
  EXPECT_EQ(t->Name(), "main");
  std::string out;
  EXPECT_FALSE(t->ExecuteTemplate(out, "a", Value::Int(1)).Failed());
  EXPECT_EQ(out, "A1");
  EXPECT_EQ(t->ExecuteTemplate(out, "c", Value()).Message(),
            "template: no template \"c\" associated with template \"main\"");
}

TEST(TemplateTest, TemplateOfOnlyDefinitionsRendersEmpty) {
  // A text that leaves nothing at the top level must still be registered under its name, or
  // Execute would report an incomplete or empty template. The same goes for the empty text below.
  auto t = Template::Parse("t", "{{define \"a\"}}A{{end}}{{define \"b\"}}B{{end}}");
  ASSERT_TRUE(t.has_value());
  std::string out;
  EXPECT_FALSE(t->Execute(out, Value()).Failed());
  EXPECT_EQ(out, "");
  auto empty = Template::Parse("t", "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->Execute(out, Value()).Failed());
  EXPECT_EQ(out, "");
}

TEST(TemplateTest, CallerFunctionHidesBuiltin) {
  FuncMap funcs;
  // Declared variadic over any value so that the two arguments pass the check; the built-in print
  // would give "1 2".
  funcs.Add("print", {{Param::Any()}, true},
            [](std::span<const Value>, CallContext&) -> CallResult { return Value::String("mine"); });
  auto t = Template::Parse("t", "{{print 1 2}}", funcs);
  ASSERT_TRUE(t.has_value());
  std::string out;
  EXPECT_FALSE(t->Execute(out, Value()).Failed());
  EXPECT_EQ(out, "mine");
}

TEST(TemplateTest, FunctionNamedBreakTurnsTheKeywordIntoACall) {
  FuncMap funcs;
  funcs.Add("break", {},
            [](std::span<const Value>, CallContext&) -> CallResult { return Value::String("b"); });
  // There is no range around it, so break as a keyword would be refused here.
  auto t = Template::Parse("t", "{{break}}", funcs);
  ASSERT_TRUE(t.has_value()) << t.error().Message();
  std::string out;
  EXPECT_FALSE(t->Execute(out, Value()).Failed());
  EXPECT_EQ(out, "b");
}

TEST(TemplateTest, ConcurrentRenderingsOfOneTemplate) {
  auto t = Template::Parse("report", kReportTemplate, TestFunctions());
  ASSERT_TRUE(t.has_value());
  Inventory v = SampleInventory();
  std::string want;
  // Rendered once before the threads start, to have a result to compare with. This also sets the
  // size hint, which the threads then read and store concurrently.
  ASSERT_FALSE(t->Execute(want, InventoryRoot(v)).Failed());
  std::vector<std::thread> threads;
  threads.reserve(4);
  std::atomic<int> bad{0};
  for (int k = 0; k < 4; ++k) {
    // Each thread has its own output and shares t, v and want, which it just reads. Mismatches go
    // into an atomic counter, and the assertion waits until the threads are joined. In total 800
    // renderings are compared.
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        std::string out;
        if (t->Execute(out, InventoryRoot(v)).Failed() || out != want) ++bad;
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
  // The error names "a" and column 25, the quoted name in the call inside the definition: the
  // limit is hit in the recursion, not at the call from the top level.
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
  Inventory v = SampleInventory();
  Item pi = SamplePItem();
  Data d = SampleData(&v, &pi);
  std::string out;
  // A call prints the first element and passes on the rest, until an empty slice makes the if
  // false. The output "abc" thus shows that the innermost call ended normally.
  EXPECT_FALSE(t->Execute(out, DataRoot(d)).Failed());
  EXPECT_EQ(out, "abc");
}

TEST(TemplateLimitsTest, DeepParenthesesAreRefused) {
  // 501 levels are refused and the 499 below are accepted and rendered, which puts the bound
  // between the two.
  std::string text = "{{" + std::string(501, '(') + "1" + std::string(501, ')') + "}}";
  auto t = Template::Parse("t", text);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().Message(), "template: t:1: max expression depth exceeded");
  std::string ok = "{{" + std::string(499, '(') + "1" + std::string(499, ')') + "}}";
  auto t2 = Template::Parse("t", ok);
  ASSERT_TRUE(t2.has_value());
  std::string out;
  EXPECT_FALSE(t2->Execute(out, Value()).Failed());
  EXPECT_EQ(out, "1");
}

TEST(TemplateLimitsTest, DeepNestingIsRefused) {
  std::string deep;
  // Nested blocks run into the same message as nested parentheses, though there is no deep
  // expression here.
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
  // 450 levels stay under the parser's bound, so the text parses. At run time a self-call adds
  // another 450, and counting calls alone would let 500 of them pile up to 225000 levels. The test
  // looks for part of the message and leaves the position open.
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
  Inventory v = SampleInventory();
  Item pi = SamplePItem();
  Data d = SampleData(&v, &pi);
  std::string out = "x";
  // .Strs has three strings and a round writes 100 bytes, so the bound of 250 is passed in the
  // third. The "x" must survive both failures. The last call has the same 300 bytes to write and
  // fits its limits.
  EXPECT_EQ(t->Execute(out, DataRoot(d), ExecOptions{.max_output = 250}).Message(),
            "template: t: output exceeds 250 bytes");
  EXPECT_EQ(out, "x");
  EXPECT_EQ(t->Execute(out, DataRoot(d), ExecOptions{.max_steps = 4}).Message(),
            "template: t: rendering exceeds 4 steps");
  EXPECT_FALSE(t->Execute(out, DataRoot(d), ExecOptions{.max_output = 400, .max_steps = 100}).Failed());
}

// ---------------------------------------------------------------- memory

Inventory ManyShelves(int shelves, int items) {
  Inventory v = SampleInventory();
  v.Shelves.clear();
  for (int i = 0; i < shelves; ++i) {
    Shelf shelf{"shelf-" + std::to_string(i), {}};
    for (int j = 0; j < items; ++j) {
      // Alternates 4-byte and 16-byte codes so that both ways of printing a label are measured.
      // The cast wraps after 255, so in a large inventory shelf 256 gets the codes of shelf 0
      // again, which does no harm here.
      Code code = (j % 2 == 0) ? Code::Of({10, 0, static_cast<uint8_t>(i), static_cast<uint8_t>(j)})
                               : Code::Of({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           static_cast<uint8_t>(i), 0, static_cast<uint8_t>(j)});
      shelf.Items.push_back(Item{"item-" + std::to_string(j), "steel", 8080, code});
    }
    v.Shelves.push_back(std::move(shelf));
  }
  return v;
}

long AllocationsOfRendering(const Template& t, const Inventory& v) {
  std::string out;
  // Makes room before the count starts, so that growth of the output is left out. The largest
  // report rendered here takes roughly half of this 1 MiB.
  out.reserve(1 << 20);
  long before = testsupport::Allocations();
  Error e = t.Execute(out, InventoryRoot(v));
  // Read before the EXPECT below, so that nothing the test framework allocates is counted.
  long n = testsupport::Allocations() - before;
  EXPECT_FALSE(e.Failed()) << e.Message();
  return n;
}

TEST(TemplateMemoryTest, NoAllocationPerItem) {
  auto t = Template::Parse("report", kReportTemplate, TestFunctions());
  ASSERT_TRUE(t.has_value());
  // 100 items against 10000, with one parsed template. An allocation per shelf or per item would
  // make the two counts differ.
  Inventory small = ManyShelves(10, 10);
  Inventory large = ManyShelves(1000, 10);
  long a = AllocationsOfRendering(*t, small);
  long b = AllocationsOfRendering(*t, large);
  // A constant per rendering (variable stack, lookup caches), nothing per item.
  EXPECT_EQ(a, b);
  EXPECT_LE(b, 8);
}

}  // namespace
}  // namespace platform::text_template
