// SPDX-License-Identifier: MIT
#include "catalogue/sort_catalogue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "catalogue/scan_directory.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

// Checks how texts are cut to slots, how slots are ordered and sized, and how a whole catalogue
// file is sorted on a fake platform. The ordering tests go from strings to slots and back, and
// compare the outcome with lists written by hand or with a separate plain sort. The file tests
// write tolvane.dat, set entryCount, size the slots and then sort, in that order, because the sort
// refuses fewer slots than entries. Afterwards they look at the file, the program state and the
// error number.
std::string Text(const CatalogueSlot& slot) {
  return std::string(slot.data(), slot.size());
}

/// Entries as the scan writes them: name field of 8, blank, extension of 3.
std::string Entry(std::string name, std::string extension = "") {
  // resize cuts as well as pads, so the result has 8 + 1 + 3 = 12 bytes whatever the lengths
  // passed in.
  name.resize(8, ' ');
  extension.resize(3, ' ');
  return name + " " + extension;
}

// The texts come back as full 12-byte slots, so expected lists must be padded too. For an empty
// list data() may be null; OrderSlots returns on a count below 2 before it reads a slot.
std::vector<std::string> Ordered(const std::vector<std::string>& entries) {
  std::vector<CatalogueSlot> slots;
  for (const std::string& entry : entries) slots.push_back(ToSlot(entry));
  OrderSlots(slots.data(), static_cast<int>(slots.size()));
  std::vector<std::string> result;
  for (const CatalogueSlot& slot : slots) result.push_back(Text(slot));
  return result;
}

TEST(ToSlotTest, CutsOrPadsToTwelveBytes) {
  EXPECT_EQ(Text(ToSlot("")), std::string(12, ' '));
  EXPECT_EQ(Text(ToSlot("A.ANS")), "A.ANS       ");
  EXPECT_EQ(Text(ToSlot("WELCOME  BLT")), "WELCOME  BLT");
  // The thirteenth byte, X, is dropped.
  EXPECT_EQ(Text(ToSlot("WELCOME  BLTX")), "WELCOME  BLT");
  EXPECT_EQ(Text(ToSlot("\x80\xff")), "\x80\xff          ");
}

TEST(OrderSlotsTest, PutsEntriesInByteOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> in, out;
  };
  // In the unsigned case the first bytes are 21h, 31h, 5Ah, 5Fh, 80h and FFh. Compared as signed
  // values, 80h (-128) and FFh (-1) would come before the "!".
  const Case cases[] = {
      {"reverse",
       {Entry("C", "ANS"), Entry("B", "ANS"), Entry("A", "ANS")},
       {Entry("A", "ANS"), Entry("B", "ANS"), Entry("C", "ANS")}},
      {"a name before longer names that begin with it",
       {Entry("B", "ANS"), Entry("AB", "ANS"), Entry("A1", "ANS"),
        Entry("A", "ANS")},
       {Entry("A", "ANS"), Entry("A1", "ANS"), Entry("AB", "ANS"),
        Entry("B", "ANS")}},
      {"by extension, no extension first",
       {Entry("X", "BBS"), Entry("X", "ANS"), Entry("X", "ASC"), Entry("X")},
       {Entry("X"), Entry("X", "ANS"), Entry("X", "ASC"), Entry("X", "BBS")}},
      {"one exchange, nothing sinks",
       {Entry("B"), Entry("A"), Entry("C")},
       {Entry("A"), Entry("B"), Entry("C")}},
      {"the last sinks to the front",
       {Entry("B"), Entry("C"), Entry("D"), Entry("A")},
       {Entry("A"), Entry("B"), Entry("C"), Entry("D")}},
      {"bytes compared unsigned",
       {Entry("\x80"), Entry("_"), Entry("Z"), Entry("\xff"), Entry("1"),
        Entry("!")},
       {Entry("!"), Entry("1"), Entry("Z"), Entry("_"), Entry("\x80"),
        Entry("\xff")}},
      {"equal entries",
       {Entry("B"), Entry("A"), Entry("B"), Entry("A")},
       {Entry("A"), Entry("A"), Entry("B"), Entry("B")}},
      {"one entry", {Entry("A")}, {Entry("A")}},
      {"no entry", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ordered(c.in), c.out) << c.what;
  }
}

/// The order the texts must end in: a plain sort of the 12-byte texts,
/// byte by byte, each byte unsigned.
std::vector<std::string> ReferenceOrder(std::vector<std::string> entries) {
  // Does to the text what ToSlot does, so both sides compare as 12 bytes: "A" and "A " become the
  // same entry.
  for (std::string& entry : entries) entry.resize(12, ' ');
  std::sort(entries.begin(), entries.end(),
            [](const std::string& left, const std::string& right) {
              return std::lexicographical_compare(
                  left.begin(), left.end(), right.begin(), right.end(),
                  [](char a, char b) {
                    // Where char is signed, 80h would count as -128 and sort before the blank; the
                    // cast makes it 128.
                    return static_cast<unsigned char>(a) <
                           static_cast<unsigned char>(b);
                  });
            });
  return entries;
}

/// `count` texts of 12 bytes, each byte drawn from `alphabet`.
std::vector<std::string> RandomEntries(int count, const std::string& alphabet,
                                       unsigned seed) {
  // The fixed seed gives the same texts on each run with the same library, so a failure can be
  // repeated.
  std::mt19937 random(seed);
  // Both ends are included, hence the minus 1. The alphabet must not be empty: 0 - 1 would wrap to
  // the largest size_t and the index would run past the end.
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::vector<std::string> entries(static_cast<std::size_t>(count));
  for (std::string& entry : entries) {
    for (int i = 0; i < 12; ++i) entry += alphabet[pick(random)];
  }
  return entries;
}

TEST(OrderSlotsTest, GivesTheOrderOfAPlainSortWhateverTheInputOrder) {
  std::vector<std::string> numbered;
  // Fills the slots to their limit. Starting at 10000 keeps five digits from S10000 to S15460, so
  // number order is also byte order; without it "S10" would sort before "S9".
  for (int i = 0; i < 5461; ++i) {
    numbered.push_back(Entry("S" + std::to_string(10000 + i), "ANS"));
  }
  std::vector<std::string> reversed(numbered.rbegin(), numbered.rend());
  std::string everyByte;
  // The counter is an int because an 8-bit one could never reach 256. Appending char by char keeps
  // the zero byte, which a C string would end at.
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  std::vector<std::string> duplicates;
  for (int i = 0; i < 300; ++i) {
    // Gives C, A, B, C, A, B and so on: 100 equal entries of each letter, never two equal ones
    // side by side.
    duplicates.push_back(Entry(std::string(1, "CAB"[i % 3]), "ANS"));
  }

  struct Case {
    const char* what;
    std::vector<std::string> in;
  };
  const Case cases[] = {
      {"in order", numbered},
      {"reversed", reversed},
      {"duplicates", duplicates},
      // A shorter name is padded with blanks: it comes before a longer one
      // that starts with it unless that one goes on with a byte below the
      // blank; bytes from 80h sort after every name character.
      {"prefixes",
       {"AB", "A", "A\x80", "A\x01", "A\xff", "A ", "A!", "ABCDEFGH", "ABCDEFG",
        "ABCDEFGH\x80", "ABCDEFGH ", "ABCDEFGH\x01", "ABCDEFGH  ANS",
        "ABCDEFGH  AN", "ABCDEFGH  AN\x90", "\x80", "\x7f", ""}},
      // Texts that differ only in the last bytes, in the first byte with the
      // sign bit, or in every byte.
      {"random, few letters", RandomEntries(2000, "AB \x80", 1)},
      {"random, every byte", RandomEntries(2000, everyByte, 2)},
      {"random names",
       [] {
         std::vector<std::string> names;
         std::mt19937 random(3);
         for (int i = 0; i < 2000; ++i) {
           // 2000 entries are drawn from at most 500 numbers times 2 extensions, so equal ones
           // must occur. The numbers are not padded with zeros: "10" comes before "9".
           names.push_back(
               Entry(std::to_string(random() % 500), i % 2 ? "ANS" : "ASC"));
         }
         return names;
       }()},
  };
  for (const Case& c : cases) {
    // Equal slots hold the same bytes, so this comparison proves the order of the texts, not which
    // of two equal slots came first.
    EXPECT_EQ(Ordered(c.in), ReferenceOrder(c.in)) << c.what;
  }
}

TEST(SizeCatalogueSlotsTest, AllowsOneTo5461Slots) {
  struct Case {
    int16_t count;
    int error;
  };
  // The limit follows from the 12-byte slot: 5461 slots take 65,532 bytes and fit in a block of
  // 65,536, while 5462 would take 65,544.
  const Case cases[] = {{-1, err::kSubscriptOutOfRange},
                        {0, err::kSubscriptOutOfRange},
                        {1, 0},
                        {5461, 0},
                        {5462, err::kSubscriptOutOfRange},
                        {32767, err::kSubscriptOutOfRange}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // A new program for each case keeps the slots of one count from being seen by the next.
    ProgramOnFakePlatform run("");
    run.program.state.entryCount = c.count;
    EXPECT_EQ(run.RaisedBy(SizeCatalogueSlots), c.error);
    // A refused count is caught before the slots are assigned, so they stay empty.
    EXPECT_EQ(run.program.state.catalogueSlots.size(),
              c.error == 0 ? static_cast<std::size_t>(c.count) : 0u);
    EXPECT_EQ(run.program.currentLine, line::kRunSequence);
  }
}

// Runs the sort on a catalogue given as text. The platform and the program belong to the fixture,
// so a test can plant a failure before calling Sort and inspect files and state after it.
class SortCatalogueTest : public ProgramTest {
 protected:
  SortCatalogueTest() : ProgramTest("") {}

  /// Puts `catalogue` in place, sizes the slots for `count` and sorts.
  /// Returns the error raised, or 0.
  int Sort(const std::string& catalogue, int16_t count, mode_t mode = 0644) {
    fp.WriteFile("tolvane.dat", catalogue);
    // The mode is set after the writing, so a read-only catalogue can still be filled first.
    chmod(fp.Path("tolvane.dat").c_str(), mode);
    program.state.entryCount = count;
    // Reads entryCount, so it must follow the line above. It is called outside RaisedBy: an error
    // raised here is not returned as a number, so count must lie between 1 and 5461.
    SizeCatalogueSlots(program);
    return RaisedBy(SortCatalogue);
  }
};

TEST_F(SortCatalogueTest, WritesTheCatalogueBackInNameOrder) {
  ASSERT_EQ(Sort("C        ANS\r\nA        ANS\r\nB        ASC\r\n", 3), 0);
  EXPECT_EQ(fp.ReadFile("tolvane.dat"),
            "A        ANS\r\nB        ASC\r\nC        ANS\r\n");
  EXPECT_EQ(Text(program.state.catalogueSlots[0]), "A        ANS");
  // Holds the last line read, the third of the unsorted file, and not the last entry in name
  // order, which is C.
  EXPECT_EQ(program.state.listingLine, "B        ASC");
  // Number 1 is free again, so the sort has closed both the catalogue and the file it wrote.
  EXPECT_EQ(fp.files.open.NextFreeFile(), 1);
  EXPECT_EQ(program.currentLine, line::kRunSequence);
  EXPECT_EQ(fp.screen.RowText(17), std::string(80, ' '));
}

TEST_F(SortCatalogueTest, OrderedCatalogueStaysByteForByte) {
  for (const std::string& catalogue :
       {std::string("A        ANS\r\n"),
        std::string(
            "A        ANS\r\nA1       ANS\r\nB        \x80\x81\x82\r\n")}) {
    // A line is 12 bytes plus CR and LF, 14 in all: the catalogues of 14 and 42 bytes give 1 and 3
    // entries.
    const int16_t count = static_cast<int16_t>(catalogue.size() / 14);
    ASSERT_EQ(Sort(catalogue, count), 0);
    EXPECT_EQ(fp.ReadFile("tolvane.dat"), catalogue);
  }
}

TEST_F(SortCatalogueTest, ReadsOnlyEntryCountLines) {
  // The third line is never read, and since the file is written anew from the slots, C is gone
  // from it afterwards.
  ASSERT_EQ(Sort("B        ANS\r\nA        ANS\r\nC        ANS\r\n", 2), 0);
  EXPECT_EQ(fp.ReadFile("tolvane.dat"), "A        ANS\r\nB        ANS\r\n");
}

TEST_F(SortCatalogueTest, ShortLinesArePaddedInTheFile) {
  // ToSlot pads each one-letter line to 12 bytes, and the slots are what gets written.
  ASSERT_EQ(Sort("B\r\nA\r\n", 2), 0);
  EXPECT_EQ(fp.ReadFile("tolvane.dat"), "A           \r\nB           \r\n");
}

TEST_F(SortCatalogueTest, FewerLinesThanEntriesIsInputPastEnd) {
  EXPECT_EQ(Sort("B        ANS\r\nA        ANS\r\n", 3),
            err::kInputPastEndOfFile);
  // After an error the line number stays that of the sort; after a success it is back at the run
  // sequence.
  EXPECT_EQ(program.currentLine, line::kSortCatalogue);
  EXPECT_EQ(fp.ReadFile("tolvane.dat"), "B        ANS\r\nA        ANS\r\n")
      << "nothing written before the read fails";
}

TEST_F(SortCatalogueTest, FailuresRaiseTheirNumbersAndKeepTheOldCatalogue) {
  struct Case {
    const char* what;
    HostOp op;
    int error;
    const char* file;
    int expected;
  };
  // The cases follow the order in which the sort meets the host: open and lock the catalogue, open
  // the scratch file, write it, rename it.
  const Case cases[] = {
      {"catalogue absent", HostOp::kOpen, ENOENT, "tolvane.dat",
       err::kFileNotFound},
      {"catalogue held", HostOp::kLock, EWOULDBLOCK, "tolvane.dat",
       err::kPermissionDenied},
      {"scratch refused", HostOp::kOpen, EACCES, "tolvane.tmp",
       err::kPathFileAccessError},
      {"no handle for the scratch", HostOp::kOpen, EMFILE, "tolvane.tmp",
       err::kTooManyFiles},
      {"disk full", HostOp::kWrite, ENOSPC, "tolvane.tmp", err::kDiskFull},
      {"rename refused", HostOp::kRename, EACCES, "tolvane.tmp",
       err::kFileAlreadyExists},
  };
  // Out of order on purpose: the slots move, so the sort goes on to the scratch file, where the
  // later failures wait.
  const std::string catalogue = "B        ANS\r\nA        ANS\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramOnFakePlatform run("");
    run.fp.WriteFile("tolvane.dat", catalogue);
    run.program.state.entryCount = 2;
    SizeCatalogueSlots(run.program);
    // Planted after the set-up, so that it meets the sort and not the steps before it.
    run.fp.host.Fail(c.op, c.error, 1, c.file);
    EXPECT_EQ(run.RaisedBy(SortCatalogue), c.expected);
    EXPECT_EQ(run.program.currentLine, line::kSortCatalogue);
    // In the other five cases the old text must survive, as the new one goes to the scratch file
    // and replaces the catalogue only by the rename.
    if (c.error != ENOENT) {
      EXPECT_EQ(run.fp.ReadFile("tolvane.dat"), catalogue);
    }
  }
}

TEST_F(SortCatalogueTest, OrderedCatalogueIsRenamedInPlaceUnflushed) {
  // A failing flush of the scratch file would show if one were made.
  fp.host.Fail(HostOp::kSync, EIO, 1, "tolvane.tmp");
  // The entries are out of order, so the scratch file is really written.
  ASSERT_EQ(Sort("B        ANS\r\nA        ANS\r\n", 2), 0);
  EXPECT_EQ(fp.ReadFile("tolvane.dat"), "A        ANS\r\nB        ANS\r\n");
  // The scratch file has taken the catalogue's name, so nothing is left under its own.
  EXPECT_FALSE(fp.Exists("tolvane.tmp"));
}

TEST_F(SortCatalogueTest, ReadOnlyCatalogueIsNotReplaced) {
  // POSIX lets a rename replace a read-only file if the directory can be written, so the refusal
  // must come from the program and not from the rename.
  EXPECT_EQ(Sort("B        ANS\r\nA        ANS\r\n", 2, 0444),
            err::kPathFileAccessError);
  EXPECT_EQ(fp.ReadFile("tolvane.dat"), "B        ANS\r\nA        ANS\r\n");
}

/// After the scan of this run: a catalogue that came in order is not
/// written again (a refused scratch file would show it), one that did not
/// is written back in order.
TEST(SortAfterTheScanTest, WritesOnlyACatalogueOutOfOrder) {
  // Builds a directory listing line: the 12-byte entry, then size, date and time, which the scan
  // drops from the catalogue.
  auto line = [](const std::string& entry) {
    return entry + "      1234 12-23-26   1:35a\r\n";
  };
  const struct {
    const char* what;
    std::string listing;
    int expected;
    const char* left;
  } cases[] = {
      {"in order", line("A        ANS") + line("B        ANS"), 0,
       "A        ANS\r\nB        ANS\r\n"},
      {"out of order", line("B        ANS") + line("A        ANS"),
       err::kPathFileAccessError, "B        ANS\r\nA        ANS\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Scan and sort must share one program: the sort skips the writing by what the scan left in
    // catalogueHeld and heldCatalogue.
    ProgramOnFakePlatform run;
    run.program.state.quietMode = kTrue;
    run.fp.WriteFile("tolvane.dat", c.listing);
    ASSERT_EQ(run.RaisedBy(ScanDirectory), 0);
    // Must equal the number of entries held from the scan; with another count the sort would write
    // even an ordered catalogue.
    run.program.state.entryCount = 2;
    SizeCatalogueSlots(run.program);
    // Planted after the scan, so only the sort can run into it. The ordered case returns before
    // opening the scratch file and raises nothing.
    run.fp.host.Fail(HostOp::kOpen, EACCES, 1, "tolvane.tmp");
    EXPECT_EQ(run.RaisedBy(SortCatalogue), c.expected);
    EXPECT_EQ(run.fp.ReadFile("tolvane.dat"), c.left);
    EXPECT_FALSE(run.fp.Exists("tolvane.tmp"));
    EXPECT_EQ(run.fp.files.open.NextFreeFile(), 1);
  }
}

TEST_F(SortCatalogueTest, UnsizedSlotsAreOutOfRange) {
  fp.WriteFile("tolvane.dat", "A        ANS\r\n");
  // SizeCatalogueSlots is left out here, so one entry faces no slots and the sort raises before it
  // opens a file.
  program.state.entryCount = 1;
  EXPECT_EQ(RaisedBy(SortCatalogue), err::kSubscriptOutOfRange);
  EXPECT_EQ(fp.ReadFile("tolvane.dat"), "A        ANS\r\n");
}

}  // namespace
}  // namespace tolvane
