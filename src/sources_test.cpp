#include "src/sources.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwatch {
namespace {

TEST(SourcesTest, TheTableMakesEverySourceAndTheUsageLine) {
  EXPECT_EQ(UsageLine(), "tarnwatch (aws|azure|dns|k8s|scaleway|-h|--help|-v|--version) [OPTIONS]\n");
  for (const Source& source : Sources()) {
    SCOPED_TRACE(std::string(source.word));
    const std::unique_ptr<common::Resolver> made = MakeSource(source.word);
    ASSERT_NE(made, nullptr);
  }
  // Words are matched whole and byte for byte.
  for (const std::string_view word : {"DNS", "dns2", "kube", "", "-h"}) {
    EXPECT_EQ(MakeSource(word), nullptr) << word;
  }
}

}  // namespace
}  // namespace tarnwatch
