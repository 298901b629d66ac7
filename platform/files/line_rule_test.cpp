// SPDX-License-Identifier: MIT
#include "platform/files/line_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

/// The lines cut from `bytes` given in pieces of `piece` bytes, as a file is
/// read in blocks: the line read's loop over the data.
std::vector<std::string> Cut(std::string_view bytes, size_t piece) {
  // Cut off here because Take leaves a Ctrl-Z untaken: with one still in the data, `at` would stop
  // moving and the loops below would never end.
  const std::string_view data = bytes.substr(0, bytes.find(kCtrlZ));
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < data.size()) {
    std::string line;
    // One cutter serves all pieces of a line, so a CR and its LF may fall in different pieces; the
    // next line needs a new one, as kEnded is never left.
    LineCut cut;
    while (!cut.ended() && at < data.size()) {
      at += cut.Take(data.substr(at, piece), line);
    }
    lines.push_back(line);
  }
  return lines;
}

TEST(LineRule, LinesAreCutAlikeInPiecesOfAnySize) {
  const struct {
    // Built with a length where it holds a NUL, which would otherwise end the literal; the NUL
    // after the last LF there reads as one more, empty line.
    std::string bytes;
    std::vector<std::string> lines;
  } kCases[] = {
      {"", {}},
      {"A\rB\r", {"A", "B"}},
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\r\r\nB", {"A", "", "B"}},
      {"A\nB\r\n", {"A\nB"}},
      {"A\n\rB\r\nC\r\n", {"A\n\rB", "C"}},
      {"A\n\n\r\rB", {"A\n\n\r", "B"}},
      {std::string("A\0B\r\n\0", 6), {"AB", ""}},
      {"A\r\nB\x1A"
       "C\r\nD\r\n",
       {"A", "B"}},
      {"A\r\x1A\n", {"A"}},
      {"\xdb\x8d\x8a\x9a\x80\xff\r\nB", {"\xdb\x8d\x8a\x9a\x80\xff", "B"}},
  };
  for (const auto& c : kCases) {
    // Going one past the size gives the empty text a round too; pieces of 1 split every CR LF
    // pair.
    for (size_t piece = 1; piece <= c.bytes.size() + 1; ++piece) {
      EXPECT_EQ(Cut(c.bytes, piece), c.lines)
          << testing::PrintToString(c.bytes) << " in pieces of " << piece;
    }
  }
}

TEST(LineRule, ACtrlZIsLeftWhereTheDataEnds) {
  std::string line;
  LineCut cut;
  EXPECT_EQ(cut.Take("AB\x1A"
                     "C\r\n",
                     line),
            2u);
  EXPECT_EQ(line, "AB");
  // Ctrl-Z leaves the state at kText, so the caller must notice the end of the data itself.
  EXPECT_FALSE(cut.ended());
}

TEST(LineRule, OnlyBytesWithoutLineMeaningReadBackWhole) {
  EXPECT_TRUE(ReadsBackWhole(""));
  EXPECT_TRUE(ReadsBackWhole("A        ANS\xdb\x8d"));
  for (const char c : {kCr, kLf, '\0', kCtrlZ}) {
    // Three bytes take the byte-by-byte path; the 65532 below take the memchr one.
    EXPECT_FALSE(ReadsBackWhole(std::string("A") + c + "B")) << int{c};
  }
  // A whole catalogue's slots: any one such byte, first, amid or last.
  const std::string slots(5461 * 12, 'A');
  EXPECT_TRUE(ReadsBackWhole(slots + "\xdb\x8d\x1b\x7f"));
  for (const char c : {kCr, kLf, '\0', kCtrlZ}) {
    for (const std::size_t at :
         {std::size_t{0}, slots.size() / 2, slots.size() - 1}) {
      std::string bytes = slots;
      bytes[at] = c;
      EXPECT_FALSE(ReadsBackWhole(bytes)) << int{c} << " at " << at;
    }
  }
}

}  // namespace
}  // namespace tolvane
