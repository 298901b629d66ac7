// SPDX-License-Identifier: MIT
#include "catalogue/scan_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/files/short_alias.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

/// A file line as the listing command writes it: name (8), blank,
/// extension (3), size in columns 13 to 22, blank, date in 24 to 31, time.
std::string FileLine(std::string name, std::string extension,
                     std::string size = "1234", std::string date = "12-23-26") {
  // Resizing pads short names and cuts long ones, so "DATA" ends up as the extension "DAT" and the
  // columns after it never shift.
  name.resize(8, ' ');
  extension.resize(3, ' ');
  // Right-aligns the size in ten columns. The size may have at most ten characters: with more, the
  // unsigned subtraction wraps and the insert throws. Ten digits leave no blank in column 13,
  // which the extension DIR case below relies on.
  size.insert(0, 10 - size.size(), ' ');
  return name + " " + extension + size + " " + date + "   1:35a";
}

// Each line is given to IsCatalogueLine directly, without files or a screen. Because the function
// returns the first test that fails, a line with two faults also pins the order of the tests.
TEST(IsCatalogueLineTest, KeepsOnlyLinesOfFilesToRotateAndSaysWhy) {
  // A line of exactly 30 characters with the date dashes in 26 and 29.
  const std::string thirty = "A        ANS" + std::string(13, ' ') + "-xx-x";
  // 12 characters of entry, 13 blanks and 5 of "-xx-x" make 30, which puts the dashes in columns
  // 26 and 29. The same line cut to 29 characters still has both dashes, so its rejection below
  // can come from the length alone.
  ASSERT_EQ(thirty.size(), 30u);

  using enum LineReason;
  struct Case {
    const char* what;
    std::string line;
    LineReason reason;
  };
  // The reasons follow from the columns. The subdirectory whose date starts in column 25 has its
  // dashes in 27 and 30, so it fails the date test before its mark is searched for. With the
  // extension DIR, columns 9 to 13 decide: a size of "1234" leaves column 13 blank and the field
  // reads as a subdirectory's word, while "1234567890" puts a 1 there and the line is kept.
  const Case cases[] = {
      {"ordinary file", FileLine("A", "ANS"), kEntry},
      {"file without extension", FileLine("WELCOME", ""), kEntry},
      {"30 characters", thirty, kEntry},
      {"29 characters", thirty.substr(0, 29), kNoFileLine},
      {"empty line", "", kNoFileLine},
      {"current directory", ".            <DIR>      12-23-26   1:35a",
       kNoFileLine},
      {"parent directory", "..           <DIR>      12-23-26   1:35a",
       kNoFileLine},
      {"name starting with a dot", FileLine(".X", "ANS"), kNoFileLine},
      {"subdirectory", FileLine("SUBDIR", "", "<DIR>"), kDirectory},
      {"subdirectory, date a column late",
       "SUBDIR       <DIR>      12-23-26   1:35a", kNoDate},
      {"marker anywhere", FileLine("A", "ANS") + " <DIR>", kDirectory},
      {"extension DIR, blank in column 13", FileLine("X", "DIR"),
       kDirectoryExtension},
      {"extension DIR, digit in column 13", FileLine("X", "DIR", "1234567890"),
       kEntry},
      {"DAT", FileLine("TL", "DAT"), kOwnFile},
      {"EXE", FileLine("TOLVANE", "EXE"), kOwnFile},
      {"BAS", FileLine("TOLVANE", "BAS"), kOwnFile},
      {"TMP", FileLine("TOLVANE", "TMP"), kOwnFile},
      // The cheap tests of columns come first: a subdirectory of an own
      // extension is an own file.
      {"subdirectory with extension DAT", FileLine("OLD", "DAT", "<DIR>"),
       kOwnFile},
      {"DA and a blank", FileLine("X", "DA"), kEntry},
      {"DATA cut to DAT", FileLine("X", "DATA"), kOwnFile},
      {"lower-case dat", FileLine("X", "dat"), kEntry},
      {"lower-case dir marker", "SUBDIR       <dir>     12-23-26   1:35a",
       kEntry},
      {"no dash in column 26", FileLine("A", "ANS", "1234", "12/23-26"),
       kNoDate},
      {"no dash in column 29", FileLine("A", "ANS", "1234", "12-23/26"),
       kNoDate},
      {"volume line", " Volume in drive C is SCREENS", kNoFileLine},
      {"directory line", " Directory of  C:\\BBS\\SCREENS", kNoFileLine},
      {"summary line", "        5 File(s)   1234567 bytes free", kNoFileLine},
      // No entry begins with a blank, whatever the directory's path.
      {"header with the date dashes", " Directory of C:\\SCREEN\\A-BC-DEF",
       kNoFileLine},
      {"header of /srv/bbs-12-23", " Directory of  C:\\SRV\\BBS-12-23",
       kNoFileLine},
      {"blank first, dashes and all", " " + FileLine("A", "ANS").substr(1),
       kNoFileLine},
  };
  for (const Case& c : cases) {
    const LineVerdict verdict = IsCatalogueLine(c.line);
    EXPECT_EQ(verdict.reason, c.reason) << c.what << ": [" << c.line << "]";
    // The conversion to bool is checked apart from the reason, since ScanVerdict and KeptEntry
    // branch on it.
    EXPECT_EQ(static_cast<bool>(verdict), c.reason == kEntry) << c.what;
  }
}

// The scan leaves out besides the scratch copy and a file of the target's
// name, whose lines pass every test.
TEST(IsCatalogueLineTest, TheScanLeavesOutTheScratchCopyAndTheTargetsName) {
  // The target becomes the entry "WELCOME  BLT", which is compared with the first 12 characters of
  // a line. It is an 8.3 name, so no listed alias is needed.
  const ScanExclusions exclusions("WELCOME.BLT");
  using enum LineReason;
  // The exclusions are looked at only after a line has passed IsCatalogueLine. A directory with
  // the scratch copy's name is therefore reported as a directory, and WELCOME.DAT as an own file.
  const struct {
    std::string line;
    LineReason reason;
  } cases[] = {
      {FileLine("A", "ANS"), kEntry},
      {FileLine("TMP", "FIL"), kScratchCopy},
      {FileLine("WELCOME", "BLT"), kTargetName},
      {FileLine("WELCOME", "DAT"), kOwnFile},
      {FileLine("TMP", "FIL", "<DIR>"), kDirectory},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScanVerdict(c.line, exclusions).reason, c.reason) << c.line;
    // KeptEntry must return an empty view for every reason but kEntry, because the scan itself
    // sees no verdict and takes emptiness as the sign to skip a line.
    EXPECT_EQ(KeptEntry(c.line, exclusions).empty(), c.reason != kEntry)
        << c.line;
  }
}

// Fixture for whole scans: a test writes tolvane.dat, sets the program state it needs, calls Scan
// and then looks at the files, the screen and the state left behind.
class ScanDirectoryTest : public ProgramTest {
 protected:
  /// Runs the scan and returns the error it raised, or 0.
  int Scan() { return RaisedBy(ScanDirectory); }
};

/// A listing as the command interpreter writes it, CR LF line ends.
std::string Listing() {
  std::string text;
  // Three of these lines are kept: C.ANS, A.ANS and B.ASC. They stand out of alphabetical order,
  // so a scan that sorted its entries would be noticed. The file count in the last line is plain
  // text to the scan and need not match.
  for (const std::string& line : {
           std::string(" Volume in drive C is SCREENS"),
           std::string(" Directory of  C:\\BBS"),
           std::string(""),
           std::string(".            <DIR>      12-23-26   1:35a"),
           std::string("..           <DIR>      12-23-26   1:35a"),
           FileLine("C", "ANS"),
           FileLine("TOLVANE", "EXE"),
           FileLine("ART", "", "<DIR>"),
           FileLine("A", "ANS"),
           FileLine("TL", "DAT"),
           FileLine("B", "ASC"),
           std::string("        6 File(s)   1234567 bytes free"),
       }) {
    text += line + "\r\n";
  }
  return text;
}

// Follows one scan from listing to catalogue and checks each thing it leaves: the file, the
// scratch file, the count, the last line read, the screen, the file numbers and the current
// program line.
TEST_F(ScanDirectoryTest, WritesKeptEntriesInListingOrder) {
  fp.WriteFile("tolvane.dat", Listing());
  // Opening the scratch file for writing must discard what is in it, or these bytes would turn up
  // in the catalogue.
  fp.WriteFile("tolvane.tmp", "left by an interrupted run\r\n");

  ASSERT_EQ(Scan(), 0);

  EXPECT_EQ(fp.ReadFile("tolvane.dat"),
            "C        ANS\r\nA        ANS\r\nB        ASC\r\n");
  // The scratch file is gone because it was renamed to tolvane.dat, not copied.
  EXPECT_FALSE(fp.Exists("tolvane.tmp"));
  EXPECT_EQ(program.state.entryCountText, "3");
  // The last line read is the summary, which is no entry, so it stays at full length. A kept line
  // would have been cut to its 12 characters.
  EXPECT_EQ(program.state.listingLine,
            "        6 File(s)   1234567 bytes free");
  EXPECT_EQ(fp.screen.RowText(17, 1, 23), " Scanning Directory... ");
  EXPECT_EQ(fp.screen.At(17, 2).foreground, 14);
  EXPECT_EQ(fp.screen.Foreground(), 14);
  // The status text goes to row 17 for each entry, and the end of line after it moves the cursor
  // to row 18.
  EXPECT_EQ(fp.screen.CursorRow(), 18);
  EXPECT_EQ(fp.files.open.NextFreeFile(), 1) << "both files closed";
  // After a scan that succeeds, the current line is the caller's again. After an error it stays at
  // the scan's own line, as the failure tests below check.
  EXPECT_EQ(program.currentLine, line::kRunSequence);
}

// Quiet mode is tested in Take, around the status line, whereas ScanDirectory sets the colour
// before it reads anything. The colour therefore changes although row 17 stays blank.
TEST_F(ScanDirectoryTest, QuietModeWritesNothingButStillSetsTheColour) {
  fp.WriteFile("tolvane.dat", Listing());
  program.state.quietMode = kTrue;

  ASSERT_EQ(Scan(), 0);

  EXPECT_EQ(program.state.entryCountText, "3");
  EXPECT_EQ(fp.screen.RowText(17), std::string(80, ' '));
  EXPECT_EQ(fp.screen.Foreground(), 14);
}

TEST_F(ScanDirectoryTest, MonochromeDisplayKeepsTheInitialColour) {
  fp.WriteFile("tolvane.dat", Listing());
  // Must be set before the scan, since the display kind decides whether the colour change takes
  // effect: the foreground stays 7 here instead of becoming 14.
  program.state.displayKind = "M";

  ASSERT_EQ(Scan(), 0);

  EXPECT_EQ(fp.screen.RowText(17, 2, 21), "Scanning Directory...");
  EXPECT_EQ(fp.screen.At(17, 2).foreground, 7);
  EXPECT_EQ(fp.screen.Foreground(), 7);
}

TEST_F(ScanDirectoryTest, NoCandidatesGiveAnEmptyCatalogue) {
  // The header fails because it begins with a blank, the other two by their extensions. With no
  // entry, Take never reaches the status line, but the catalogue is still written, as an empty
  // file.
  fp.WriteFile("tolvane.dat", " Directory of  C:\\BBS\r\n" +
                                  FileLine("TL", "DAT") + "\r\n" +
                                  FileLine("TOLVANE", "EXE") + "\r\n");

  ASSERT_EQ(Scan(), 0);

  EXPECT_TRUE(fp.Exists("tolvane.dat"));
  EXPECT_EQ(fp.ReadFile("tolvane.dat"), "");
  EXPECT_EQ(program.state.entryCountText, "0");
  EXPECT_EQ(fp.screen.RowText(17), std::string(80, ' '));
  EXPECT_EQ(fp.screen.Foreground(), 14) << "colour changed even with no entry";
}

TEST_F(ScanDirectoryTest, AnOldCatalogueInPlaceOfTheListingGivesNoEntry) {
  // Catalogue lines have 12 characters, fewer than the 30 a file line needs, so a second scan
  // without a new listing yields an empty catalogue rather than the old entries.
  fp.WriteFile("tolvane.dat", "A        ANS\r\nB        ANS\r\n");
  ASSERT_EQ(Scan(), 0);
  EXPECT_EQ(fp.ReadFile("tolvane.dat"), "");
  EXPECT_EQ(program.state.entryCountText, "0");
}

TEST_F(ScanDirectoryTest, LineFeedOnlyListingIsOneLine) {
  // A line feed alone does not end a line for the file services. All three file lines arrive as
  // one long line that passes the tests, and its first 12 characters give the single entry A.ANS.
  fp.WriteFile("tolvane.dat", FileLine("A", "ANS") + "\n" +
                                  FileLine("B", "ANS") + "\n" +
                                  FileLine("C", "ANS") + "\n");
  ASSERT_EQ(Scan(), 0);
  EXPECT_EQ(fp.ReadFile("tolvane.dat"), "A        ANS\r\n");
  EXPECT_EQ(program.state.entryCountText, "1");
}

TEST_F(ScanDirectoryTest, CtrlZEndsTheListing) {
  // The byte 1A hexadecimal ends the text where it stands. The line of B before it still counts,
  // though its line end is never reached, and C is not seen.
  fp.WriteFile("tolvane.dat", FileLine("A", "ANS") + "\r\n" +
                                  FileLine("B", "ANS") + "\x1a" + "\r\n" +
                                  FileLine("C", "ANS") + "\r\n");
  ASSERT_EQ(Scan(), 0);
  EXPECT_EQ(fp.ReadFile("tolvane.dat"), "A        ANS\r\nB        ANS\r\n");
  EXPECT_EQ(program.state.entryCountText, "2");
}

TEST_F(ScanDirectoryTest, LastLineWithoutLineEndCounts) {
  fp.WriteFile("tolvane.dat", FileLine("A", "ANS"));
  ASSERT_EQ(Scan(), 0);
  EXPECT_EQ(fp.ReadFile("tolvane.dat"), "A        ANS\r\n");
}

TEST_F(ScanDirectoryTest, UsesTheLowestFreeFileNumbers) {
  fp.WriteFile("other.txt", "x\r\n");
  // With number 1 taken, the scan has to use 2 for the listing and 3 for the scratch file.
  fp.files.opening.OpenForReading(1, "other.txt");
  fp.WriteFile("tolvane.dat", Listing());

  ASSERT_EQ(Scan(), 0);

  // Three entries of 12 characters, each with CR and LF: 3 x 14 = 42 bytes.
  EXPECT_EQ(fp.ReadFile("tolvane.dat").size(), 42u);
  EXPECT_EQ(fp.files.open.NextFreeFile(), 2)
      << "file 1 is not the scan's to close";
  // File 1 must still be open and at its first line, untouched by the scan's own reading and
  // closing.
  EXPECT_EQ(fp.files.io.ReadLine(1), "x");
}

TEST_F(ScanDirectoryTest, NoListingIsFileNotFound) {
  EXPECT_EQ(Scan(), err::kFileNotFound);
  // An error leaves the current line at the scan's own, so that the report names the place where
  // it was raised.
  EXPECT_EQ(program.currentLine, line::kScanDirectory);
  EXPECT_EQ(fp.screen.Foreground(), 14) << "the colour is set before the open";
}

TEST_F(ScanDirectoryTest, FailuresRaiseTheirNumbersAtTheScansLine) {
  struct Case {
    const char* what;
    HostOp op;
    int error;
    const char* pathPart;
    int expected;
  };
  // One failure for each host step the scan depends on: locking the listing, opening, writing and
  // renaming the scratch file. The host's error code has to arrive as the matching run-time error
  // number.
  const Case cases[] = {
      {"listing held", HostOp::kLock, EWOULDBLOCK, "tolvane.dat",
       err::kPermissionDenied},
      {"scratch read-only", HostOp::kOpen, EACCES, "tolvane.tmp",
       err::kPathFileAccessError},
      {"no handle for the scratch", HostOp::kOpen, EMFILE, "tolvane.tmp",
       err::kTooManyFiles},
      {"disk full", HostOp::kWrite, ENOSPC, "tolvane.tmp", err::kDiskFull},
      {"scratch cannot be renamed", HostOp::kRename, EEXIST, "tolvane.tmp",
       err::kFileAlreadyExists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh program for every case, so that neither an injected failure nor files left by one
    // case reach the next.
    ProgramOnFakePlatform run("");
    run.fp.WriteFile("tolvane.dat", Listing());
    run.fp.host.Fail(c.op, c.error, 1, c.pathPart);
    EXPECT_EQ(run.RaisedBy(ScanDirectory), c.expected);
    EXPECT_EQ(run.program.currentLine, line::kScanDirectory);
  }
}

// The listing is only read and the entries go to the scratch file, so a rename that fails leaves
// both files complete.
TEST_F(ScanDirectoryTest, FailedRenameLeavesTheListingAndTheScratchFile) {
  fp.WriteFile("tolvane.dat", Listing());
  fp.host.Fail(HostOp::kRename, EEXIST, 1, "tolvane.tmp");

  EXPECT_EQ(Scan(), err::kFileAlreadyExists);

  EXPECT_EQ(fp.ReadFile("tolvane.dat"), Listing());
  EXPECT_EQ(fp.ReadFile("tolvane.tmp"),
            "C        ANS\r\nA        ANS\r\nB        ASC\r\n");
  // The count is set before the catalogue is written, so it is there even though the rename
  // failed.
  EXPECT_EQ(program.state.entryCountText, "3");
}

TEST_F(ScanDirectoryTest, CatalogueIsRenamedOverTheListingUnflushed) {
  fp.WriteFile("tolvane.dat", Listing());
  ASSERT_EQ(Scan(), 0);
  // The scratch file takes the listing's name without a flush of its bytes
  // or of the directory; the listing is never deleted first.
  std::vector<std::string> order;
  // Only flushes, renames and deletions are gathered. Opens, reads and writes would make the
  // expected list depend on details this test is not about.
  for (const FaultyHostFiles::Call& call : fp.host.Calls()) {
    if (call.op == HostOp::kSync || call.op == HostOp::kRename ||
        call.op == HostOp::kUnlink) {
      // Keeps the file name after the last slash. Without a slash, rfind returns npos, and adding
      // 1 wraps to 0, so the whole path is kept.
      order.push_back(std::string(HostOpName(call.op)) + " " +
                      call.path.substr(call.path.rfind('/') + 1));
    }
  }
  // A single rename is the whole list: a flush, or a deletion of the old listing, would show up as
  // a further item.
  EXPECT_EQ(order, (std::vector<std::string>{"rename tolvane.dat"}));
}

TEST_F(ScanDirectoryTest, LeavesOutTheScratchCopyAndTheTargetsName) {
  std::string listing;
  for (const std::string& line :
       {FileLine("A", "ANS"), FileLine("TMP", "FIL"),
        FileLine("WELCOME", "BLT"), FileLine("WELCOME", "BL"),
        FileLine("B", "ANS")}) {
    listing += line + "\r\n";
  }
  // TMP.FIL is missing from every result. The blank after "WELCOME.BLT " is dropped before the
  // comparison, and WELCOME.BL and WELCOME.BLT do not match each other because all 12 characters
  // count. LONG-WELCOME.BLT is no 8.3 name and no such file exists here, so it excludes nothing.
  const struct {
    const char* targetFile;
    const char* catalogue;
  } cases[] = {
      {"WELCOME.BLT", "A        ANS\r\nWELCOME  BL \r\nB        ANS\r\n"},
      {"WELCOME.BLT ", "A        ANS\r\nWELCOME  BL \r\nB        ANS\r\n"},
      {"WELCOME.BL", "A        ANS\r\nWELCOME  BLT\r\nB        ANS\r\n"},
      {"B.ANS", "A        ANS\r\nWELCOME  BLT\r\nWELCOME  BL \r\n"},
      {"LONG-WELCOME.BLT",
       "A        ANS\r\nWELCOME  BLT\r\nWELCOME  BL \r\nB        ANS\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.targetFile);
    // The listing is written anew for each case, because the scan before has replaced it with a
    // catalogue.
    fp.WriteFile("tolvane.dat", listing);
    program.state.targetFile = c.targetFile;
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(fp.ReadFile("tolvane.dat"), c.catalogue);
  }
}

TEST_F(ScanDirectoryTest, LeavesOutALongTargetNameListedUnderItsAlias) {
  // The working directory holds a file of the target's long name; the
  // listing shows it under its alias, which the command line never gives.
  fp.WriteFile("Welcome-Screen.ans", "not a screen");
  // The alias is computed rather than spelled out, so the test does not depend on how an alias is
  // formed, only on its having a point.
  const std::string alias = NaturalAlias("Welcome-Screen.ans");
  const size_t point = alias.find('.');
  const std::string listing =
      FileLine("A", "ANS") + "\r\n" +
      FileLine(alias.substr(0, point), alias.substr(point + 1)) + "\r\n";
  // Both spellings must find the file Welcome-Screen.ans, so the lookup of a long name may not
  // depend on upper or lower case.
  for (const char* target : {"WELCOME-SCREEN.ANS", "welcome-screen.ans"}) {
    SCOPED_TRACE(target);
    fp.WriteFile("tolvane.dat", listing);
    program.state.targetFile = target;
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(fp.ReadFile("tolvane.dat"), "A        ANS\r\n");
  }
  // Another long name is a screen like any other.
  fp.WriteFile("tolvane.dat", listing);
  // One letter more than the file's name. The lookup finds no such file, so the alias line is
  // kept.
  program.state.targetFile = "WELCOME-SCREENS.ANS";
  ASSERT_EQ(Scan(), 0);
  std::string aliasEntry = alias.substr(0, point);
  // Pads the base to the 8 columns of the name field and the blank after it, so that the extension
  // starts in column 10 as in a catalogue entry.
  aliasEntry.resize(9, ' ');
  aliasEntry += alias.substr(point + 1);
  EXPECT_EQ(fp.ReadFile("tolvane.dat"),
            "A        ANS\r\n" + aliasEntry + "\r\n");
}

/// What a scan after the listing command leaves, and how it got there.
struct ListedScan {
  int error = 0;
  int line = 0;
  std::string catalogue;
  std::string entryCountText;
  std::string listingLine;
  bool held = false;
  std::vector<CatalogueSlot> heldCatalogue;
  int reads = 0;  ///< host reads the scan made
  // Leaves out `reads` on purpose: a scan of held bytes and a scan of the file must agree in every
  // result, yet differ in how often they read.
  bool operator==(const ListedScan& other) const {
    return error == other.error && line == other.line &&
           catalogue == other.catalogue &&
           entryCountText == other.entryCountText &&
           listingLine == other.listingLine && held == other.held &&
           heldCatalogue == other.heldCatalogue;
  }
};

// GoogleTest finds this by argument-dependent lookup and uses it when a comparison fails, so it
// has to stay in the namespace of ListedScan. PrintToString shows the CR and LF of the catalogue
// as escapes.
void PrintTo(const ListedScan& scan, std::ostream* out) {
  *out << "error " << scan.error << " at " << scan.line << ", count "
       << scan.entryCountText << ", last line [" << scan.listingLine << "], "
       << scan.reads << " reads, catalogue "
       << testing::PrintToString(scan.catalogue);
}

/// Lists a working directory of odd names with the listing command, lets
/// `between` do what it will, then scans. `handOver` says whether the
/// runner hands the listing it wrote over to the scan.
ListedScan ListAndScan(bool handOver,
                       const std::function<void(FakePlatform&)>& between = {}) {
  ProgramOnFakePlatform run;
  FakePlatform& fp = run.fp;
  // Five of these are kept: B.ANS, a.ans, README and the two long names under their aliases. The
  // rest cover the other outcomes: own extensions, the scratch copy, the target, the extension DIR
  // and, through art/z.ans, a subdirectory.
  for (const char* name :
       {"B.ANS", "a.ans", "Christmas-2026.ans", "new year.ans", "README",
        "x.exe", "tl.dat", "tmp.fil", "welcome.blt", "c.dir", "art/z.ans"}) {
    fp.WriteFile(name, name);
  }
  run.program.state.targetFile = "WELCOME.BLT";
  // Has to be set before the command runs, since it decides whether the runner keeps the output
  // for the scan.
  fp.commands.handsOverOutput = handOver;
  fp.commands.Run(kListingCommand);
  if (between) between(fp);
  // Taken after `between`, so that host calls made by the change itself are not counted as the
  // scan's reads.
  const size_t callsBefore = fp.host.Calls().size();

  ListedScan scan;
  scan.error = run.RaisedBy(ScanDirectory);
  scan.line = run.program.currentLine;
  for (size_t i = callsBefore; i < fp.host.Calls().size(); ++i) {
    if (fp.host.Calls()[i].op == HostOp::kRead) ++scan.reads;
  }
  // The file may be missing, as when a case deletes the listing. The catalogue then stays empty
  // and can still be compared.
  if (fp.Exists("tolvane.dat")) scan.catalogue = fp.ReadFile("tolvane.dat");
  scan.entryCountText = run.program.state.entryCountText;
  scan.listingLine = run.program.state.listingLine;
  // A listing names the directory, which each run has afresh, and the
  // bytes free, which other tests change.
  std::string dosDir = fp.DosDir();
  // Drops the last character of the directory's name, so that the search below matches the path as
  // a listing writes it.
  dosDir.pop_back();
  for (std::string* text : {&scan.catalogue, &scan.listingLine}) {
    *text = std::regex_replace(*text, std::regex(R"(\d+ bytes free)"),
                               "N bytes free");
    // Replaces one occurrence at a time until none is left, so that two runs in different
    // directories give equal text.
    for (size_t at; (at = text->find(dosDir)) != std::string::npos;) {
      text->replace(at, dosDir.size(), "\\DIR");
    }
  }
  scan.held = run.program.state.catalogueHeld;
  scan.heldCatalogue = run.program.state.heldCatalogue;
  return scan;
}

TEST(ListedScanTest, TheListingWrittenInsideTheProgramIsTakenAsItWasWritten) {
  // The same directory is scanned both ways. Equality shows that TakeHeld and ReadFrom agree on
  // the error, the catalogue, the count, the last line and the held entries.
  const ListedScan held = ListAndScan(true);
  const ListedScan read = ListAndScan(false);
  EXPECT_EQ(held, read);
  // No host read at all proves that the bytes were taken from memory, although the listing is
  // still opened so that its status can be compared.
  EXPECT_EQ(held.reads, 0) << "the listing was read back";
  EXPECT_GT(read.reads, 0);
  EXPECT_EQ(held.error, 0);
  EXPECT_EQ(held.entryCountText, "5");
  EXPECT_TRUE(held.listingLine.ends_with("bytes free"));
}

TEST(ListedScanTest, AListingChangedAfterItWasWrittenIsReadFromTheFile) {
  const std::string other = FileLine("ZZ", "ANS") + "\r\n";
  struct Case {
    const char* what;
    std::function<void(FakePlatform&)> change;
  };
  // The order matters: the checks after the loop pick cases 1, 2 and 3 by index. Each case changes
  // the file in a way that leaves fewer signs than the one before, up to the last, where the bytes
  // are the same and only the times differ.
  const Case cases[] = {
      {"a new file renamed over it",
       [&](FakePlatform& fp) {
         fp.WriteFile("new.tmp", other);
         std::rename(fp.Path("new.tmp").c_str(),
                     fp.Path("tolvane.dat").c_str());
       }},
      {"rewritten in place, another size",
       [&](FakePlatform& fp) { fp.WriteFile("tolvane.dat", other); }},
      {"rewritten in place, the same size",
       [&](FakePlatform& fp) {
         std::string bytes = fp.ReadFile("tolvane.dat");
         const size_t at = bytes.find("A        ANS");
         // One byte for one byte, so the size stays the same and cannot give the change away. The
         // name A becomes Q, which the catalogue must then show.
         bytes.replace(at, 1, "Q");
         fp.WriteFile("tolvane.dat", bytes);
       }},
      {"rewritten in place, the same size, its times put back",
       [&](FakePlatform& fp) {
         // Only the change time tells: it is rewritten until that moves on
         // (the host's clock may tick more coarsely than it counts).
         const std::string path = fp.Path("tolvane.dat");
         struct stat before {};
         ::stat(path.c_str(), &before);
         std::string bytes = fp.ReadFile("tolvane.dat");
         bytes.replace(bytes.find("A        ANS"), 1, "Q");
         struct stat after {};
         do {
           fp.WriteFile("tolvane.dat", bytes);
           // Puts back the access and modification times. The change time cannot be set by a
           // program, and the host moves it on with each of these calls.
           const struct timespec times[2] = {before.st_atim, before.st_mtim};
           ::utimensat(AT_FDCWD, path.c_str(), times, 0);
           ::stat(path.c_str(), &after);
         } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                  after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
       }},
      {"its times set back",
       [&](FakePlatform& fp) {
         // Leaves the access time alone and sets the modification time to 1000 seconds after the
         // epoch. The bytes are still those written, but the scan may not rely on them and has to
         // read the file.
         const struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
         ::utimensat(AT_FDCWD, fp.Path("tolvane.dat").c_str(), times, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each call builds its own directory and applies the change anew. Equal results alone would
    // not show which way was taken, so the read count is checked as well.
    const ListedScan held = ListAndScan(true, c.change);
    EXPECT_EQ(held, ListAndScan(false, c.change));
    EXPECT_GT(held.reads, 0) << "the listing was not read from the file";
  }
  // Guards against both ways being wrong alike: the catalogue must hold the changed content, not
  // the listing first written.
  EXPECT_EQ(ListAndScan(true, cases[1].change).catalogue, "ZZ       ANS\r\n");
  EXPECT_NE(ListAndScan(true, cases[2].change).catalogue.find("Q        ANS"),
            std::string::npos);
  EXPECT_NE(ListAndScan(true, cases[3].change).catalogue.find("Q        ANS"),
            std::string::npos);
}

TEST(ListedScanTest, FailuresToOpenTheListingKeepTheirNumbers) {
  struct Case {
    const char* what;
    std::function<void(FakePlatform&)> change;
    int expected;
  };
  // The listing is opened before the scan decides between held bytes and file, so each failure has
  // to come out the same either way. Bytes held in memory must not hide a listing that can no
  // longer be opened.
  const Case cases[] = {
      {"listing gone",
       [](FakePlatform& fp) { ::unlink(fp.Path("tolvane.dat").c_str()); },
       err::kFileNotFound},
      {"listing held",
       [](FakePlatform& fp) {
         fp.host.Fail(HostOp::kLock, EWOULDBLOCK, 1, "tolvane.dat");
       },
       err::kPermissionDenied},
      {"listing refused",
       [](FakePlatform& fp) {
         fp.host.Fail(HostOp::kOpen, EACCES, 1, "tolvane.dat");
       },
       err::kPathFileAccessError},
      // The status the open takes is the one the listing is judged by: a
      // listing whose status cannot be had is never taken as written.
      {"listing's status refused",
       [](FakePlatform& fp) {
         fp.host.Fail(HostOp::kStat, EIO, 1, "tolvane.dat");
       },
       err::kDeviceIoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ListedScan held = ListAndScan(true, c.change);
    EXPECT_EQ(held, ListAndScan(false, c.change));
    EXPECT_EQ(held.error, c.expected);
    EXPECT_EQ(held.line, line::kScanDirectory);
  }
}

// Tests both sides of the limit: 32767 is the largest 16-bit count, and the entry after it must
// raise an overflow instead of wrapping to -32768.
TEST_F(ScanDirectoryTest, CountBeyond16BitsIsAnOverflow) {
  const std::string line = FileLine("A", "ANS") + "\r\n";
  std::string listing;
  // Room for one line more than the loop adds, to match the longer listing scanned second.
  listing.reserve(line.size() * 32768);
  for (int i = 0; i < 32767; ++i) listing += line;
  fp.WriteFile("tolvane.dat", listing);
  // Spares the screen a status line for each of the 32767 entries.
  program.state.quietMode = kTrue;

  ASSERT_EQ(Scan(), 0) << "32767 entries still fit";
  EXPECT_EQ(program.state.entryCountText, "32767");

  // Writes the listing again, since the first scan replaced it, now with the one line that takes
  // the count past its limit.
  fp.WriteFile("tolvane.dat", listing + line);
  EXPECT_EQ(Scan(), err::kOverflow);
  EXPECT_EQ(program.currentLine, line::kScanDirectory);
}

}  // namespace
}  // namespace tolvane
