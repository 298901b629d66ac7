// SPDX-License-Identifier: MIT
#include "platform/interpreter/dir_listing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/files/dos_paths.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

// Listing text is checked byte for byte from entries built in memory, with no directory read.
// LineOf formats a listing of one entry and cuts that entry's line out of it; the layout tests
// compare the line with literal columns, and the repeated-time test uses such lines as the
// reference for a longer listing.
const time_t kStamp = LocalTime(2026, 12, 23, 1, 35);

/// The entry line the listing writes for host name `host`, without its
/// line end.
std::string LineOf(const char* host, bool directory, uint64_t size,
                   time_t when) {
  DirectoryEntry entry;
  EXPECT_TRUE(ListingKeyOf(host, &entry.key)) << host;
  entry.directory = directory;
  entry.size = size;
  entry.modified = when;
  // The listing of the one entry: the header, its line, the summary.
  const std::string header = ListingHeader(DosDirectoryName("/srv"));
  // The free byte count of 0 shows only in the summary, which is cut off below.
  const std::string listing = ListingOf({entry}, "/srv", 0);
  EXPECT_TRUE(listing.starts_with(header)) << listing;
  // The search starts behind the header, whose own line ends would otherwise be found first.
  const size_t end = listing.find("\r\n", header.size());
  EXPECT_NE(end, std::string::npos) << listing;
  return listing.substr(header.size(), end - header.size());
}

TEST(DirListingTest, EntryLinesStandAtTheirColumns) {
  const std::string file = LineOf("a.ans", false, 1234, kStamp);
  const std::string directory = LineOf("Subdir", true, 0, kStamp);
  EXPECT_EQ(file, "A        ANS      1234 12-23-26   1:35a");
  EXPECT_EQ(directory, "SUBDIR       <DIR>     12-23-26   1:35a");
  for (const std::string& line : {file, directory}) {
    SCOPED_TRACE(line);
    // Name, extension and size take 22 columns and the time fields 17. ASSERT stops the test
    // before a shorter line is indexed.
    ASSERT_EQ(line.size(), 39u);
    EXPECT_EQ(line[25], '-');  // column 26
    EXPECT_EQ(line[28], '-');  // column 29
    EXPECT_EQ(line.substr(23, 8), "12-23-26");
  }
  EXPECT_EQ(file.substr(12, 10), "      1234");
}

TEST(DirListingTest, TimesAndSizesKeepTheLayout) {
  struct Case {
    time_t when;
    uint64_t size;
    const char* tail;  // columns 13 to 39
  };
  // Hours 0 and 12 both show as 12 and differ by "a" and "p". A size of more than ten digits is
  // held at 9999999999. The year is counted from 1900, so 2105 is 205, and 205 % 100 shows as 05.
  const Case cases[] = {
      {LocalTime(2000, 1, 2, 0, 5), 0, "         0 01-02-00  12:05a"},
      {LocalTime(1999, 7, 4, 12, 0), 7, "         7 07-04-99  12:00p"},
      {LocalTime(2031, 10, 31, 23, 59), 9999999999ULL,
       "9999999999 10-31-31  11:59p"},
      {LocalTime(2031, 10, 31, 13, 9), 123456789012ULL,
       "9999999999 10-31-31   1:09p"},
      {LocalTime(2105, 3, 9, 10, 0), 10, "        10 03-09-05  10:00a"},
      // Before 1900 the year's two digits come out as the C library writes
      // a negative number.
      {LocalTime(1850, 6, 1, 13, 0), 5, "         5 06-01--50   1:00p"},
  };
  for (const Case& c : cases) {
    const std::string line = LineOf("b.txt", false, c.size, c.when);
    EXPECT_EQ(line, std::string("B        TXT") + c.tail);
  }
}

TEST(DirListingTest, EachLineShowsItsOwnTimeWhenTimesRepeat) {
  // The time fields of one line serve the next of the same time only.
  const time_t later = LocalTime(2027, 2, 3, 14, 7);
  // The second entry repeats a time, the third changes it, the fourth goes back to the first time
  // and the last repeats again, so both reuse and renewal of the copied fields are run.
  const time_t times[] = {kStamp, kStamp, later, kStamp, later, later};
  std::vector<DirectoryEntry> entries;
  std::string expected = ListingHeader(DosDirectoryName("/srv"));
  for (size_t i = 0; i < std::size(times); ++i) {
    const std::string host = "s" + std::to_string(i) + ".ans";
    DirectoryEntry& entry = entries.emplace_back();
    ASSERT_TRUE(ListingKeyOf(host, &entry.key));
    entry.size = i * 100;
    entry.modified = times[i];
    // A listing of one entry has no earlier line to copy time fields from, which makes it a sound
    // reference.
    expected += LineOf(host.c_str(), false, entry.size, times[i]) + "\r\n";
  }
  expected += ListingSummary(entries.size(), 0);
  EXPECT_EQ(ListingOf(entries, "/srv", 0), expected);
}

TEST(DirListingTest, DosFormOfTheDirectory) {
  // The root's backslash is part of its three characters and stays, unlike the trailing one of
  // "/srv/bbs/".
  EXPECT_EQ(DosDirectoryName("/"), "C:\\");
  EXPECT_EQ(DosDirectoryName("/srv/bbs-screens/my art"),
            "C:\\SRV\\BBS-SCREENS\\MY ART");
  EXPECT_EQ(DosDirectoryName("/srv/bbs/"), "C:\\SRV\\BBS");
}

TEST(DirListingTest, TheHeaderShowsWhatATerminalWouldActOnAsHex) {
  // Upper-casing comes before the bytes are turned into hex, so the "x" of "\x1B" stays small.
  const std::string text = ListingOf({}, "/srv/\x1b]0;T\a\xc2\x9b", 0);
  EXPECT_NE(text.find(" Directory of  C:\\SRV\\\\x1B]0;T\\x07\\xC2\\x9B\r\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace tolvane
