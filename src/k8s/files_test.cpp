/*
 * Checks the two loaders on files in a temporary directory, and the text one on paths that can't
 * be read.
 */
#include "src/k8s/files.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace tarnwatch::k8s {
namespace {

TEST(FilesTest, ReadsWholeFilesUnchanged) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "token", "secret-token\n");
  std::string token = "old";
  EXPECT_FALSE(loadFileAsString(dir / "token", token).Failed());
  EXPECT_EQ(token, "secret-token\n");
  std::vector<char> bytes;
  EXPECT_FALSE(loadFile(dir / "token", bytes).Failed());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "secret-token\n");
  testsupport::WriteFile(dir / "empty", "");
  // token still holds the earlier text, so this shows that an empty file is a success that
  // overwrites it.
  EXPECT_FALSE(loadFileAsString(dir / "empty", token).Failed());
  EXPECT_EQ(token, "");
}

TEST(FilesTest, FailuresNameOnlyThePath) {
  testsupport::TempDir dir;
  // A missing file, a directory and an empty path.
  for (const std::string& path : {dir / "missing", dir.path().string(), std::string()}) {
    std::string dest = "untouched";
    EXPECT_EQ(loadFileAsString(path, dest).Message(), "Failed to read file: " + path);
    EXPECT_EQ(dest, "untouched");
  }
}

}  // namespace
}  // namespace tarnwatch::k8s
