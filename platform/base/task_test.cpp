/*
 * Checks that exceptions come back as Error values and that a started thread runs its body.
 */
#include "platform/base/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>

namespace platform {
namespace {

TEST(TaskTest, ExceptionsBecomeErrors) {
  EXPECT_EQ(CallCatching([]() -> Error { throw std::bad_alloc(); }).Message(), "out of memory");
  EXPECT_EQ(CallCatching([]() -> Error { throw std::runtime_error("bad state"); }).Message(), "bad state");
  // An int is not a std::exception, so this reaches the catch-all.
  EXPECT_EQ(CallCatching([]() -> Error { throw 42; }).Message(), "unknown exception");
  EXPECT_EQ(CallCatching([] { return Error("plain"); }).Message(), "plain");
  EXPECT_FALSE(CallCatching([] { return Error(); }).Failed());
}

TEST(TaskTest, StartThreadRunsTheBody) {
  std::atomic<int> ran = 0;
  {
    // The destructor of jthread joins, so the write to ran is finished before the check after this
    // scope.
    Result<std::jthread> t = StartThread([&ran] { ran = 1; });
    ASSERT_TRUE(t.has_value()) << t.error().Message();
  }  // joined here
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace platform
