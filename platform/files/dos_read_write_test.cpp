// SPDX-License-Identifier: MIT
#include "platform/files/dos_read_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/fakes/fake_platform.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"
#include "platform/files/short_alias.h"
#include "platform/run_time_error.h"
#include "tests/support/dos_files_fixture.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

// --- Reading --------------------------------------------------------------

TEST_F(DosFilesTest, ReadLineFollowsTheLineEndRules) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } const kCases[] = {
      {"", {}},
      {"A\rB\r", {"A", "B"}},
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\r\r\nB", {"A", "", "B"}},          // last line without CR
      {"A\nB\r\n", {"A\nB"}},                // lone LF stays
      {"A\n\rB\r\nC\r\n", {"A\n\rB", "C"}},  // so does a CR after it
      {"A\n\n\r\rB", {"A\n\n\r", "B"}},
      {std::string("A\0B\r\n\0", 6), {"AB", ""}},  // NUL dropped
      {"A\r\nB\x1A"
       "C\r\nD\r\n",
       {"A", "B"}},  // Ctrl-Z ends the data
      {"\x1A"
       "A\r\n",
       {}},
      // Bytes from 80h up are text, also those whose low bits are a line
      // end, a Ctrl-Z or a NUL.
      {"\xdb\x8d\x8a\x9a\x80\xff\r\nB", {"\xdb\x8d\x8a\x9a\x80\xff", "B"}},
  };
  for (const Case& c : kCases) {
    Put("t.txt", c.bytes);
    EXPECT_EQ(Lines("T.TXT"), c.lines) << testing::PrintToString(c.bytes);
  }
}

TEST_F(DosFilesTest, ReadLineHasNoLengthLimitAndReadsInBlocks) {
  std::string bytes(200000, 'x');
  bytes += "\r\n";
  for (int i = 0; i < 5461; ++i) bytes += "ENTRY    ANS\r\n";
  Put("big.dat", bytes);
  const std::vector<std::string> lines = Lines("BIG.DAT");
  ASSERT_EQ(lines.size(), 5462u);
  EXPECT_EQ(lines[0], std::string(200000, 'x'));
  EXPECT_EQ(lines[5461], "ENTRY    ANS");
  EXPECT_LT(host.Count(HostOp::kRead), 10);
}

TEST_F(DosFilesTest, AtEndConsumesNothing) {
  Put("a.txt", "AB");
  files.opening.OpenForReading(1, "A.TXT");
  EXPECT_FALSE(files.io.AtEnd(1));
  EXPECT_FALSE(files.io.AtEnd(1));
  EXPECT_EQ(files.io.ReadLine(1), "AB");
  EXPECT_TRUE(files.io.AtEnd(1));
}

TEST_F(DosFilesTest, ReadItemReadsTheFirstItemAsInputDoes) {
  struct Case {
    std::string bytes;
    std::string item;  ///< "error 62" when the data ends first
  } const kCases[] = {
      {"2\r\n3\r\n", "2"},
      {"   17   \r\n", "17"},
      {"1,5\r\n", "1"},
      {"3\n5\r\n", "35"},    // lone LF dropped, does not end it
      {"3\n\r5\r\n", "35"},  // nor a CR right after that LF
      {"\t\t7 \r\n", "7"},   // leading tabs, trailing blanks off
      {"\n\n8\r\n", "8"},
      {std::string("4\0"
                   "5\r\n",
                   5),
       "45"},
      {"12", "12"},  // end of bytes ends it
      {"12\x1A"
       "34",
       "12"},  // and so does Ctrl-Z
      {"\r\n5\r\n", ""},
      {"\"4\"\r\n", "4"},
      {"  \"a, b\r\nc\"  ,x", "a, b\r\nc"},
      {"\"open", "open"},
      {"", "error 62"},
      {"     ", "error 62"},
      {"\x1A"
       "5\r\n",
       "error 62"},
      {"  \x1A"
       "5",
       "error 62"},
  };
  for (const Case& c : kCases) {
    Put("tl.dat", c.bytes);
    files.opening.OpenForReading(1, "TL.DAT");
    std::string item;
    const int error = ErrorNumberOf([&] { item = files.io.ReadItem(1); });
    files.open.Close(1);
    EXPECT_EQ(error == 0 ? item : "error " + std::to_string(error), c.item)
        << testing::PrintToString(c.bytes);
  }
}

TEST_F(DosFilesTest, ReadItemTakesTheLineEndThatEndsIt) {
  struct Case {
    std::string bytes;
    std::string next;  ///< what a line read after the item gives
  } const kCases[] = {
      {"2\r\n3\r\n", "3"},   {"2\r\r\n3", ""}, {"2,3\r\n", "3"},
      {"\"2\"  \r\n3", "3"}, {"\"2\",3", "3"},
  };
  for (const Case& c : kCases) {
    Put("tl.dat", c.bytes);
    files.opening.OpenForReading(1, "TL.DAT");
    EXPECT_EQ(files.io.ReadItem(1), "2");
    EXPECT_EQ(files.io.ReadLine(1), c.next) << testing::PrintToString(c.bytes);
    files.open.Close(1);
  }
}

// --- Writing --------------------------------------------------------------

TEST_F(DosFilesTest, WriteLineEndsLinesInCrLfAndWritesInBlocks) {
  files.opening.OpenForWriting(1, "TOLVANE.TMP");
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    files.io.WriteLine(1, "A        ANS");
    expected += "A        ANS\r\n";
  }
  files.io.WriteLine(1, std::string_view("\0\x1A", 2));
  expected += std::string("\0\x1A\r\n", 4);
  EXPECT_LT(Get("tolvane.tmp").size(), expected.size());  // still pending
  EXPECT_EQ(files.io.Length(1), static_cast<int32_t>(expected.size()));
  files.open.Close(1);
  EXPECT_EQ(Get("tolvane.tmp"), expected);  // no Ctrl-Z added at the close
  EXPECT_LE(host.Count(HostOp::kWrite), 4);
  files.open.Close(1);  // a number not open is ignored
}

TEST_F(DosFilesTest, OpenForWritingEmptiesAnExistingFile) {
  Put("tl.dat", "7\r\n3\r\n");
  files.opening.OpenForWriting(1, "TL.DAT");
  files.io.WriteLine(1, "1");
  files.open.Close(1);
  EXPECT_EQ(Get("tl.dat"), "1\r\n");
}

TEST_F(DosFilesTest, WriteFailuresGiveTheirNumbers) {
  struct Case {
    int error;
    int number;
  } const kCases[] = {
      {ENOSPC, err::kDiskFull},           {EDQUOT, err::kDiskFull},
      {EIO, err::kDeviceIoError},         {EPERM, err::kPathFileAccessError},
      {EBADF, err::kPathFileAccessError}, {EWOULDBLOCK, err::kPermissionDenied},
  };
  for (const Case& c : kCases) {
    files.opening.OpenForWriting(1, "OUT.TXT");
    host.Fail(HostOp::kWrite, c.error);
    files.io.WriteLine(1, "short");
    // The block reaches the disk at the close, which reports the failure
    // and still closes the file.
    EXPECT_EQ(ErrorNumberOf([&] { files.open.Close(1); }), c.number) << c.error;
    EXPECT_EQ(files.open.NextFreeFile(), 1);
  }
}

TEST_F(DosFilesTest, AShortWriteIsDiskFull) {
  files.opening.OpenForWriting(1, "OUT.TXT");
  host.LimitWrites(100);
  EXPECT_EQ(ErrorNumberOf([&] {
              for (int i = 0; i < 100; ++i)
                files.io.WriteLine(1, "A        ANS");
            }),
            err::kDiskFull);
  EXPECT_EQ(Get("out.txt").size(), 100u);
  files.open.Close(1);  // the failed block is not written again
}

}  // namespace
}  // namespace tolvane
