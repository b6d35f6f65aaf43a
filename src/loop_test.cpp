/*
 * Drives MainLoop pass by pass with a source whose answers are queued in advance, and checks what
 * each pass returns, what it writes to the output file and to stderr, and whether the loop counts
 * as failed. The fixture writes a template and parses a configuration that renders it to a file in
 * a temporary directory. A test queues answers, builds a loop on that source and configuration,
 * then calls RunPass once per answer.
 */
#include "src/loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <new>

#include "tests/support/test_support.h"

namespace tarnwatch {
namespace {

using common::Group;
using common::Groups;
using common::Node;

// Hands over scripted answers, one per pass.
class ScriptedSource : public common::Resolver {
 public:
  platform::Error CheckConf() override { return {}; }
  void InitConfParser(common::GenericConf&) override {}
  Groups Resolve() override {
    // An empty queue stands for a pass that runs out of memory, so a test provokes the exception
    // by calling RunPass once more than it has answers.
    if (answers.empty()) throw std::bad_alloc();
    Groups g = answers.front();
    answers.pop_front();
    return g;
  }
  std::deque<Groups> answers;
};

// The nodes differ only in name, sharing port and address, so a change between two answers comes
// from the names or the error. An empty error text leaves Err unset.
Groups Answer(const std::vector<std::string>& nodes, const std::string& error = "") {
  Groups g;
  g.List.push_back(Group{"g", {}});
  for (const std::string& n : nodes) {
    g.List[0].Nodes.push_back(Node{n, "http", 80, platform::net::IP::V4(10, 0, 0, 1)});
  }
  if (!error.empty()) g.Err = platform::Error(error);
  return g;
}

class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the configuration is parsed with this resolver; the loops under test read from the
    // source member.
    ScriptedSource probe;
    // Nodes a and b with the error boom would render as "g a b error: boom", so the output shows
    // both the groups and the error of the last update.
    testsupport::WriteFile(dir / "tpl",
                           "{{range .List}}{{.Name}}{{range .Nodes}} {{.Name}}{{end}}{{end}}"
                           "{{if .Err}} error: {{.Err}}{{end}}");
    const std::vector<std::string> args = {"fake", "--nodefile", (dir / "tpl") + ":" + (dir / "out")};
    auto c = common::InitResolver(probe, "tarnwatch", args);
    ASSERT_TRUE(c.has_value()) << c.error().Message();
    conf = std::move(*c);
  }

  std::string Output() { return testsupport::ReadFile(dir / "out"); }

  testsupport::TempDir dir;
  // MainLoop keeps references to the configuration and the source, so both live in the fixture and
  // outlast the loop local to each test.
  std::unique_ptr<common::GenericConf> conf;
  ScriptedSource source;
};

TEST_F(MainLoopTest, UpdatesOnChangeAndErrorOnly) {
  struct Step {
    Groups answer;
    bool updates;
    std::string output;
  };
  std::vector<Step> steps = {
      {Answer({"a", "b"}), true, "g a b"},
      {Answer({"b", "a"}), false, "g a b"},  // same nodes, other order
      {Answer({"a"}), true, "g a"},
      {Answer({"a"}, "boom"), true, "g a error: boom"},
      {Answer({"a"}, "boom"), true, "g a error: boom"},  // every erroneous pass updates
      // The groups are those of the erroneous pass: still an update, so that
      // the outputs stop showing an error that is over.
      {Answer({"a"}), true, "g a"},
      {Answer({"a"}), false, "g a"},
  };
  for (const Step& s : steps) source.answers.push_back(s.answer);
  MainLoop loop(source, *conf, "tarnwatch fake");
  testsupport::CaptureFd err(STDERR_FILENO);
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(loop.RunPass(), steps[i].updates) << "pass " << i;
    EXPECT_EQ(Output(), steps[i].output) << "pass " << i;
  }
  // The last pass succeeded, but a failure is remembered for the life of the loop.
  EXPECT_TRUE(loop.Failed());
  const std::string errors = err.Text();
  size_t reported = 0;
  for (size_t at = errors.find("boom\n"); at != std::string::npos; at = errors.find("boom\n", at + 1)) {
    ++reported;
  }
  EXPECT_EQ(reported, 2u) << "each erroneous pass writes its error once:\n" << errors;
}

// The loop starts from an empty previous answer, so an empty first one is no difference. The time
// and command line stamped on it do not count as a change.
TEST_F(MainLoopTest, FirstEmptyAnswerChangesNothing) {
  source.answers.push_back(Groups{});
  MainLoop loop(source, *conf, "tarnwatch fake");
  EXPECT_FALSE(loop.RunPass());
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  EXPECT_FALSE(loop.Failed());
}

TEST_F(MainLoopTest, AnExceptionFailsThePassNotTheLoop) {
  source.answers.push_back(Answer({"a"}));
  MainLoop loop(source, *conf, "tarnwatch fake");
  testsupport::CaptureFd err(STDERR_FILENO);
  EXPECT_TRUE(loop.RunPass());
  EXPECT_FALSE(loop.Failed());

  // No answer left: Resolve throws std::bad_alloc.
  EXPECT_FALSE(loop.RunPass());
  EXPECT_TRUE(loop.Failed());
  EXPECT_TRUE(err.Text().ends_with("\nout of memory\n")) << err.Text();
  EXPECT_EQ(Output(), "g a") << "the output stays as it was";

  // The same answer again: the outputs are rewritten, since the pass
  // before failed.
  source.answers.push_back(Answer({"a"}));
  // The file already held this text, so the return value is what shows that the update ran.
  EXPECT_TRUE(loop.RunPass());
  EXPECT_EQ(Output(), "g a");
}

}  // namespace
}  // namespace tarnwatch
