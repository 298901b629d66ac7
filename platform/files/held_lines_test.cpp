// SPDX-License-Identifier: MIT
#include "platform/files/held_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/fakes/fake_platform.h"
#include "platform/files/dos_files.h"

namespace tolvane {
namespace {

/// The lines the file services read from a file holding `bytes`.
std::vector<std::string> ReadBack(FakePlatform& fp, const std::string& bytes) {
  fp.WriteFile("t.txt", bytes);
  fp.files.opening.OpenForReading(1, "T.TXT");
  std::vector<std::string> lines;
  while (!fp.files.io.AtEnd(1)) lines.push_back(fp.files.io.ReadLine(1));
  fp.files.open.Close(1);
  return lines;
}

std::vector<std::string> Held(const std::string& bytes) {
  HeldLines held(bytes);
  std::vector<std::string> lines;
  std::string spelled;
  while (!held.AtEnd()) lines.emplace_back(held.Next(spelled));
  return lines;
}

TEST(HeldLinesTest, CutsLinesAsTheFileServicesRead) {
  FakePlatform fp;
  const std::string kCases[] = {
      "",
      "A\rB\r",
      "A\r\nB\r\n",
      "A\r\r\nB",
      "A\nB\r\n",
      "A\n\rB\r\nC\r\n",
      "A\n\n\r\rB",
      "\n",
      "\r",
      "A\n",
      "A\n\r",
      std::string("A\0B\r\n\0", 6),
      std::string("\0", 1),
      std::string("A\r\0\r\n", 5),
      "A\r\nB\x1A"
      "C\r\nD\r\n",
      "\x1A"
      "A\r\n",
      "A\r\x1A\n",
      "\xdb\x8d\x8a\x9a\x80\xff\r\nB\x8d",
      std::string(70000, 'x') + "\r\n" + std::string(3, 'y'),
  };
  for (const std::string& bytes : kCases) {
    EXPECT_EQ(Held(bytes), ReadBack(fp, bytes))
        << testing::PrintToString(bytes);
  }
  // Random mixes of `pieces`, fewer than `most` of them; the even rounds
  // leave the last piece out.
  std::mt19937 random(16);
  const auto mixes = [&](const std::vector<std::string>& pieces, int most) {
    for (int round = 0; round < 300; ++round) {
      std::string bytes;
      const int length = static_cast<int>(random() % most);
      for (int i = 0; i < length; ++i) {
        bytes += pieces[random() % (pieces.size() - (round % 2 == 0 ? 1 : 0))];
      }
      EXPECT_EQ(Held(bytes), ReadBack(fp, bytes))
          << testing::PrintToString(bytes);
    }
  };
  // Any mix of the bytes that mean something to a line read.
  mixes({"A", " ", "\r", "\n", std::string(1, '\0'), "\x8d", "\x1A"}, 24);
  // Lines that each end at a CR, as a listing's do, with or without the LF.
  mixes({"A", " ", "\r", "\r\n", "\x8d", "\x1A"}, 16);
}

}  // namespace
}  // namespace tolvane
