#include <gtest/gtest.h>

#include <string>

#include "src/sources.h"

namespace tarnwatch {
namespace {

// The HTTP program's table: the daemon's words, every source made.
TEST(HttpSourcesTest, TheHttpProgramMakesEverySource) {
  EXPECT_EQ(UsageLine(), "tarnwatch (aws|azure|dns|k8s|scaleway|-h|--help|-v|--version) [OPTIONS]\n");
  for (const Source& source : Sources()) {
    SCOPED_TRACE(std::string(source.word));
    ASSERT_NE(source.make, nullptr);
    EXPECT_NE(source.make(), nullptr);
    EXPECT_EQ(FindSource(source.word), &source);
  }
}

}  // namespace
}  // namespace tarnwatch
