/*
 * Checks that the lines handed over depend on the bytes of the stream and not on how it was cut
 * into pieces. Split runs a fresh splitter through Feed and Finish with a handler that never
 * stops; the last test drives Feed directly, because it needs a handler that does.
 */
#include "platform/http/line_splitter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace platform::http {
namespace {

using ::testing::ElementsAre;

// Feeds pieces and collects every line handed over.
std::vector<std::string> Split(const std::vector<std::string>& pieces) {
  std::vector<std::string> lines;
  LineHandler collect = [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  };
  LineSplitter splitter;
  for (const std::string& piece : pieces) EXPECT_TRUE(splitter.Feed(piece, collect));
  EXPECT_TRUE(splitter.Finish(collect));
  return lines;
}

TEST(LineSplitter, SameLinesHoweverTheStreamIsCut) {
  const std::string stream = "ab\ncd\n\nlast";
  const std::vector<std::string> want = {"ab\n", "cd\n", "\n", "last"};
  // The stream has 11 bytes, giving cuts 0 to 11; the first and the last cut leave one piece
  // empty.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    EXPECT_EQ(Split({stream.substr(0, cut), stream.substr(cut)}), want) << "cut at " << cut;
  }
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(Split(bytes), want);
}

TEST(LineSplitter, EndsWithLineFeedOrNothing) {
  EXPECT_THAT(Split({"one\ntwo\n"}), ElementsAre("one\n", "two\n"));
  EXPECT_THAT(Split({}), ElementsAre());
  EXPECT_THAT(Split({"", ""}), ElementsAre());
}

TEST(LineSplitter, LineOfAnyLength) {
  // 8 MiB of 'x', so that one line builds up over some two thousand pieces of 4096 bytes.
  const std::string huge(8 << 20, 'x');
  std::vector<std::string> pieces;
  const std::string stream = "start\n" + huge + "\nend\n";
  for (size_t at = 0; at < stream.size(); at += 4096) pieces.push_back(stream.substr(at, 4096));
  const std::vector<std::string> lines = Split(pieces);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], huge + "\n");
  EXPECT_EQ(lines[2], "end\n");
}

TEST(LineSplitter, StopsWhenTheHandlerSaysSo) {
  std::vector<std::string> lines;
  LineHandler two_lines = [&](std::string_view line) {
    lines.emplace_back(line);
    // The line is counted before the test: the first gives 1 < 2 and goes on, the second stops.
    return lines.size() < 2;
  };
  LineSplitter splitter;
  EXPECT_TRUE(splitter.Feed("a\nb", two_lines));
  // The "b" held back from the first piece is completed here and refused, so "c\n" and "d\n" are
  // never handed over.
  EXPECT_FALSE(splitter.Feed("\nc\nd\n", two_lines));
  EXPECT_THAT(lines, ElementsAre("a\n", "b\n"));
}

}  // namespace
}  // namespace platform::http
