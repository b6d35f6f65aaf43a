/*
 * Checks the texts, causes and codes of errors, and that a Result holds either a value or an
 * error. The expected system texts are those of the GNU C library.
 */
#include "platform/base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace platform {
namespace {

TEST(ErrorTest, NoneAndMessage) {
  const Error none;
  EXPECT_FALSE(none.Failed());
  EXPECT_EQ(none.Message(), "");
  EXPECT_FALSE(none.Cause().Failed());
  const Error e("boom");
  EXPECT_TRUE(e.Failed());
  EXPECT_EQ(e.Message(), "boom");
}

TEST(ErrorTest, WrapKeepsTextInPlaceAndCauseReachable) {
  const Error inner("exit status 2");
  const Error outer = Error::Wrap(inner, "execute cmd \"x\": ");
  EXPECT_EQ(outer.Message(), "execute cmd \"x\": exit status 2");
  EXPECT_EQ(outer.Cause().Message(), "exit status 2");
  // Each wrap adds one link, so reaching the innermost error from here takes two Cause() calls.
  const Error twice = Error::Wrap(outer, "[", "]");
  EXPECT_EQ(twice.Message(), "[execute cmd \"x\": exit status 2]");
  EXPECT_EQ(twice.Cause().Cause().Message(), "exit status 2");
}

TEST(ErrorTest, SystemErrorsReadAsGo) {
  EXPECT_EQ(Error::System("open", "/x/y.tmp", ENOENT).Message(), "open /x/y.tmp: no such file or directory");
  // The path argument goes into the text unchanged, so an operation on two paths passes both in
  // one string.
  EXPECT_EQ(Error::System("rename", "a.tmp a", EXDEV).Message(), "rename a.tmp a: invalid cross-device link");
  EXPECT_EQ(Error::System("open", "/x/y", EACCES).Code(), EACCES);
  EXPECT_EQ(SystemReason(ESRCH), "no such process");
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  // 4 returns through the int conversion, 3 through Fail.
  const auto half = [](int v) -> Result<int> {
    if (v % 2 != 0) return Fail("odd");
    return v / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  EXPECT_EQ(half(3).error().Message(), "odd");
}

}  // namespace
}  // namespace platform
