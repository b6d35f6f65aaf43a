#include "src/sources.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwatch {
namespace {

// The daemon's table: the same usage line as the HTTP program's, and only
// the dns source made here.
TEST(SourcesTest, TheDaemonMakesOnlyTheDnsSource) {
  EXPECT_EQ(UsageLine(), "tarnwatch (aws|azure|dns|k8s|scaleway|-h|--help|-v|--version) [OPTIONS]\n");
  for (const Source& source : Sources()) {
    SCOPED_TRACE(std::string(source.word));
    EXPECT_EQ(source.make != nullptr, source.word == "dns");
    EXPECT_EQ(FindSource(source.word), &source);
  }
  ASSERT_NE(FindSource("dns")->make(), nullptr);
  // Words are matched whole and byte for byte.
  for (const std::string_view word : {"DNS", "dns2", "kube", "", "-h"}) {
    EXPECT_EQ(FindSource(word), nullptr) << word;
  }
}

}  // namespace
}  // namespace tarnwatch
