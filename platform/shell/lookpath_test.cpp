/*
 * Runs LookPath on real files, since its answers depend on the type and mode bits that stat
 * reports. The fixture builds a fresh tree for each test and makes it the working directory, so
 * relative words and relative list entries resolve inside it. Most tests pass the list explicitly;
 * only the last goes through $PATH. The working directory and the environment belong to the whole
 * process, so whatever a test changes there has to be put back.
 */
#include "platform/shell/lookpath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform::shell {
namespace {

namespace fs = std::filesystem;

// A scratch tree, entered as the working directory:
//   bin/tool  0755      bin/data  0644      bin/dir/
//   other/tool 0755     other/data 0755
class LookPathTest : public testing::Test {
 protected:
  // The order matters: MakeFile needs root_, and the old working directory must be saved before it
  // is changed.
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "lookpath-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so templ holds the real name
    // afterwards.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root_ = templ;
    fs::create_directories(root_ / "bin" / "dir");
    fs::create_directories(root_ / "other");
    MakeFile("bin/tool", 0755);
    MakeFile("bin/data", 0644);
    MakeFile("other/tool", 0755);
    MakeFile("other/data", 0755);
    old_cwd_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    // Leaves the tree before deleting it. This also undoes a change of directory made by the test
    // itself.
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }

  void MakeFile(const std::string& name, mode_t mode) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its mode is set.
    std::ofstream(root_ / name) << "#!/bin/sh\n";
    // chmod sets the exact mode, whereas the mode given at creation would be reduced by the umask.
    ASSERT_EQ(::chmod(Abs(name).c_str(), mode), 0);
  }

  // Absolute path of a name in the scratch tree.
  std::string Abs(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
  fs::path old_cwd_;
};

// Expected paths are compared as text with a cleaned result, so the path of the temporary
// directory must itself be in cleaned form.
TEST_F(LookPathTest, SearchesPath) {
  struct Case {
    std::string word, path_list, found;
  };
  const Case cases[] = {
      {"tool", Abs("bin"), Abs("bin/tool")},
      {"tool", Abs("other") + ":" + Abs("bin"), Abs("other/tool")},
      // Files without an execute bit and directories are passed over.
      {"data", Abs("bin") + ":" + Abs("other"), Abs("other/data")},
      // Missing directories are passed over.
      {"tool", "/nonexistent:" + Abs("bin"), Abs("bin/tool")},
      // The result is cleaned.
      {"tool", root_.string() + "//bin/./", Abs("bin/tool")},
      {"tool", Abs("bin/dir/.."), Abs("bin/tool")},
      // A relative entry after the first match does not matter.
      {"tool", Abs("bin") + "::bin", Abs("bin/tool")},
  };
  for (const Case& c : cases) {
    const Result<std::string> got = LookPath(c.word, c.path_list);
    ASSERT_TRUE(got.has_value()) << c.word << " in " << c.path_list << ": " << got.error().Message();
    EXPECT_EQ(*got, c.found) << c.word << " in " << c.path_list;
  }
}

TEST_F(LookPathTest, SearchFailures) {
  struct Case {
    std::string word, path_list, error;
  };
  const std::string not_found = "executable file not found in $PATH";
  const std::string relative = "cannot run executable found relative to current directory";
  // Two of these words clean to a directory: ".." in bin/dir gives bin, and the empty word in bin
  // gives bin as well. Directories are passed over, so both end as not found. The entry
  // "bin/dir/.." cleans to "bin/tool", which is still relative and is refused even though a later
  // absolute entry has the tool.
  const Case cases[] = {
      {"missing", Abs("bin"), "exec: \"missing\": " + not_found},
      {"dir", Abs("bin"), "exec: \"dir\": " + not_found},
      {"data", Abs("bin"), "exec: \"data\": " + not_found},
      // An empty list has no entries, not the current directory.
      {"tool", "", "exec: \"tool\": " + not_found},
      {"..", Abs("bin/dir"), "exec: \"..\": " + not_found},
      {"", Abs("bin"), "exec: \"\": " + not_found},
      // A first match found through a relative entry is refused; an empty
      // entry is the current directory.
      {"tool", "bin", "exec: \"tool\": " + relative},
      {"tool", "/nonexistent:bin:" + Abs("other"), "exec: \"tool\": " + relative},
      {"tool", "bin/dir/..:" + Abs("other"), "exec: \"tool\": " + relative},
      {"a\"b", Abs("bin"), "exec: \"a\\\"b\": " + not_found},
  };
  for (const Case& c : cases) {
    const Result<std::string> got = LookPath(c.word, c.path_list);
    ASSERT_FALSE(got.has_value()) << c.word << " in " << c.path_list;
    EXPECT_EQ(got.error().Message(), c.error) << c.word << " in " << c.path_list;
  }
}

TEST_F(LookPathTest, CurrentDirectoryThroughEmptyEntry) {
  // From inside bin, the empty entry turns "tool" into "./tool", cleaned to "tool": an executable
  // found by a relative path.
  fs::current_path(root_ / "bin");
  EXPECT_EQ(LookPath("tool", ":" + Abs("other")).error().Message(),
            "exec: \"tool\": cannot run executable found relative to current directory");
  // The match in the first entry ends the search, so the empty entry after the last colon is not
  // reached.
  EXPECT_EQ(LookPath("tool", Abs("other") + ":").value(), Abs("other/tool"));
}

TEST_F(LookPathTest, WordWithSlashIsAPath) {
  // A word with a slash skips the search, so the empty list does not matter.
  EXPECT_EQ(LookPath("bin/tool", "").value(), "bin/tool");
  EXPECT_EQ(LookPath("./bin//tool", "").value(), "./bin//tool");  // as given, not cleaned
  EXPECT_EQ(LookPath(Abs("other/tool"), "").value(), Abs("other/tool"));

  struct Case {
    std::string word, error;
  };
  // Directories usually carry execute bits too, so "bin/dir" and "bin/" are refused for being
  // directories. The last two cases fail in stat itself, and their text therefore names the call
  // and the path.
  const Case cases[] = {
      {"./bin/data", "exec: \"./bin/data\": permission denied"},
      {"bin/dir", "exec: \"bin/dir\": permission denied"},
      {"bin/", "exec: \"bin/\": permission denied"},
      {"/nonexistent/x", "exec: \"/nonexistent/x\": stat /nonexistent/x: no such file or directory"},
      {"bin/tool/x", "exec: \"bin/tool/x\": stat bin/tool/x: not a directory"},
  };
  for (const Case& c : cases) {
    const Result<std::string> got = LookPath(c.word, Abs("bin"));
    ASSERT_FALSE(got.has_value()) << c.word;
    EXPECT_EQ(got.error().Message(), c.error);
  }
}

TEST_F(LookPathTest, ReadsPathFromEnvironment) {
  const char* saved = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string old = saved ? saved : "";
  ::setenv("PATH", Abs("other").c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  // The result is only stored here, so that $PATH is restored before a check can fail.
  const Result<std::string> got = LookPath("tool");
  ::setenv("PATH", old.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  EXPECT_EQ(got.value(), Abs("other/tool"));
}

}  // namespace
}  // namespace platform::shell
