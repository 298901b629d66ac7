// SPDX-License-Identifier: MIT
#include "run/status_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/fakes/fake_platform.h"
#include "platform/interpreter/dir_listing.h"
#include "run/run_sequence.h"
#include "tests/support/host_disk.h"

namespace tolvane {
namespace {

// Checks what ReportStatus says about the next run against directories that a FakePlatform really
// holds on disk. Status hands it the fake's host, files and directory, with a callback that makes
// the listing through ListingText, and the tests then pick the report apart with HasLine and
// Field. The larger tests also run RunProgram on a second FakePlatform over the same directory and
// demand the same exit status. The status must be asked first there, since the run moves the
// rotation on and replaces the target.
StatusAnswer Status(FakePlatform& fake, std::vector<std::string> words = {}) {
  StatusSources sources{fake.host, fake.files, fake.dir,
                        [&fake](std::vector<UnlistedName>* unlisted) {
                          // The callback holds a reference to the fake, so the sources must not
                          // outlive it; here both end with this call.
                          return ListingText(fake.files, fake.dir, unlisted);
                        }};
  return ReportStatus(sources, words);
}

// Newlines put round both texts make only a whole line match: "entries    5" is not found in
// "entries    50". The first line of a report can match too, but a last line without its newline
// cannot.
bool HasLine(const std::string& report, const std::string& line) {
  return ("\n" + report).find("\n" + line + "\n") != std::string::npos;
}

TEST(StatusReport, ListsTheSetInOrderWithTheNextAndLastEntries) {
  FakePlatform fake;
  // Written out of order and in mixed case on purpose: the report must number them by DOS name, B,
  // FILES.ANS, NEWS.ASC, NIGHT.ANS, and still show each host spelling.
  for (const char* name : {"NIGHT.ANS", "files.ans", "NEWS.ASC", "B"}) {
    fake.WriteFile(name, "x");
  }
  // The last run installed entry 2 of its catalogue.
  fake.WriteFile("tl.dat", "2\r\n4\r\n");
  // Each catalogue line is 12 characters wide: the name filled to 8, a blank, and an extension of
  // 3. B has no extension and so is followed by 11 blanks.
  fake.WriteFile("tolvane.dat",
                 "B           \r\nFILES    ANS\r\nNEWS     ASC\r\n"
                 "NIGHT    ANS\r\n");
  const StatusAnswer answer = Status(fake);
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.error, "");
  // The whole report is compared, so a changed column width or order fails here. The rotation
  // index 2 makes entry 2 the last and entry 3 the next, and the two .dat files the test wrote
  // turn up among the names that do not rotate.
  EXPECT_EQ(answer.report, "directory  " + fake.dir +
                               "\n"
                               "target     none given\n"
                               "tl.dat     2\n"
                               "entries    4\n"
                               "last       2  FILES.ANS\n"
                               "next       3  NEWS.ASC\n"
                               "outcome    installs NEWS.ASC (no target "
                               "given: the target is not checked)\n"
                               "\n"
                               "MARK  INDEX  DOS NAME      HOST NAME\n"
                               "      1      B             B\n"
                               "last  2      FILES.ANS     files.ans\n"
                               "next  3      NEWS.ASC      NEWS.ASC\n"
                               "      4      NIGHT.ANS     NIGHT.ANS\n"
                               "\n"
                               "NOT IN THE ROTATION     HOST NAME\n"
                               "excluded extension DAT  tl.dat\n"
                               "excluded extension DAT  tolvane.dat\n");
}

TEST(StatusReport, SaysWhyEachOtherFileDoesNotRotate) {
  FakePlatform fake;
  fake.WriteFile("A.ANS", "a");
  fake.WriteFile("WELCOME.BLT", "w");
  // The link resolves to a regular screen file that is listed itself, so being a link is the only
  // ground left for leaving it out.
  ASSERT_EQ(symlink("A.ANS", fake.Path("LINK.ANS").c_str()), 0);
  ASSERT_EQ(mkdir(fake.Path("SUB").c_str(), 0755), 0);
  // The extension is one that rotates; only the file type can exclude this name.
  ASSERT_EQ(mkfifo(fake.Path("PIPE.ANS").c_str(), 0644), 0);
  const struct {
    const char* name;
    const char* reason;
  } kCases[] = {
      {".hidden", "hidden file"},
      {"a.ans", "case twin: not listed"},
      {"x+y.ans", "case twin: not listed"},
      {"GAME.EXE", "excluded extension EXE"},
      {"OLD.BAS", "excluded extension BAS"},
      {"X.TMP", "excluded extension TMP"},
      {"NOTES.DIR", "excluded extension DIR"},
      {"tmp.fil", "scratch copy of a run"},
  };
  // Needs a disk that tells small letters from capitals, since a.ans and A.ANS must both exist. In
  // both twin pairs of this test the spelling with the capitals is listed and the other is
  // reported.
  for (const auto& c : kCases) fake.WriteFile(c.name, "x");
  // Names DOS cannot spell rotate under their short aliases.
  for (const char* name :
       {"christmas-2026.ans", "a+b.ans", "bell\a.ans", "x+y.ANS"}) {
    fake.WriteFile(name, "x");
  }
  // The target's directory does not exist: the next run ends with 76.
  const StatusAnswer answer = Status(fake, {"\\BBS\\WELCOME.BLT"});
  ASSERT_EQ(answer.status, 76) << answer.error;
  for (const auto& c : kCases) {
    std::string reason = c.reason;
    // The reason column is 24 characters wide. Padding the reason and adding the name rebuilds the
    // full line, which HasLine needs.
    reason.resize(24, ' ');
    EXPECT_TRUE(HasLine(answer.report, reason + c.name)) << c.name << "\n"
                                                         << answer.report;
  }
  EXPECT_TRUE(HasLine(answer.report, "symbolic link           LINK.ANS"));
  EXPECT_TRUE(HasLine(answer.report, "directory               SUB"));
  EXPECT_TRUE(HasLine(answer.report, "not a regular file      PIPE.ANS"));
  EXPECT_TRUE(HasLine(answer.report, "the target's name       WELCOME.BLT"));
  // A.ANS and the four names that need an alias make 5. WELCOME.BLT is not counted because the
  // target has that name.
  EXPECT_TRUE(HasLine(answer.report, "entries    5"));
  EXPECT_TRUE(HasLine(answer.report, "next  1      A.ANS         A.ANS"));
  // The plus sign is dropped from the alias, and the entries are ordered by alias, so AB~P7 comes
  // before BELL~BN and CHRIS~RE. The blank MARK column still takes its six characters.
  EXPECT_TRUE(HasLine(answer.report, "      2      AB~P7.ANS     a+b.ans"));
  // A control character of a host name is shown escaped.
  EXPECT_TRUE(
      HasLine(answer.report, "      3      BELL~BN.ANS   bell\\x07.ans"));
  EXPECT_TRUE(
      HasLine(answer.report, "      4      CHRIS~RE.ANS  christmas-2026.ans"));
  // Without the target, its file is a screen like any other.
  EXPECT_TRUE(HasLine(Status(fake).report, "entries    6"));
}

// A file that is not listed is called a case twin only when another
// spelling of its name is listed; a long name whose every alias is taken
// has none left.
TEST(StatusReport, OnlyAnotherSpellingOfAListedNameIsACaseTwin) {
  FakePlatform fake;
  // 1297 long names that all want an alias CLASH~XX.ANS: one is left out.
  for (int i = 0; i < 1297; ++i) {
    // Counting from 10000 keeps each number at five digits, up to 11296, so the names differ only
    // in their digits.
    fake.WriteFile("clash-" + std::to_string(10000 + i) + ".ans", "x");
  }
  fake.WriteFile("Long-Name.ans", "x");
  fake.WriteFile("long-name.ans", "x");
  const StatusAnswer answer = Status(fake);
  // 1296 of the clash names get an alias, and Long-Name.ans gets one of its own: 1297 entries out
  // of 1299 files.
  EXPECT_TRUE(HasLine(answer.report, "entries    1297")) << answer.report;
  size_t noAlias = 0;
  size_t twins = 0;
  // Stops at each newline and looks at the text after it; the increment steps past the newline
  // just found. After a final newline, at + 1 equals the size, for which substr gives an empty
  // string and does not throw.
  for (size_t at = 0; (at = answer.report.find('\n', at)) != std::string::npos;
       ++at) {
    const std::string rest = answer.report.substr(at + 1, 24);
    if (rest.starts_with("no short alias left")) ++noAlias;
    if (rest.starts_with("case twin")) ++twins;
  }
  // The two counts together show that the name left without an alias is not also called a twin,
  // and that the twin is not said to lack an alias.
  EXPECT_EQ(noAlias, 1u);
  EXPECT_EQ(twins, 1u);
  EXPECT_TRUE(HasLine(answer.report, "case twin: not listed   long-name.ans"))
      << answer.report.substr(answer.report.find("NOT IN"));
}

TEST(StatusReport, NextFollowsTheRunsAdvanceRule) {
  // The three files give indexes 1 to 3, and the next is the stored index plus one, or 1 when that
  // passes 3. So 1 leads to 2, while 3 and 7 lead to 1. With 2.5 the next is 3, so it counts as 2:
  // taken as 3 it would wrap to 1. 32768 is one more than a signed 16-bit integer holds. An empty
  // file starts at 1, but one of blanks is an error.
  const struct {
    const char* state;  // nullptr: no tl.dat
    const char* tlDat;
    const char* next;
  } kCases[] = {
      {nullptr, "absent", "1  A.ANS"},
      {"", "empty", "1  A.ANS"},
      {"1\r\n3\r\n", "1", "2  B.ANS"},
      {"3\r\n3\r\n", "3", "1  A.ANS"},  // wraps after the last
      {"7\r\n9\r\n", "7", "1  A.ANS"},  // the set has shrunk
      {"2.5\r\n", "2.5", "3  C.ANS"},   // read as the run reads it
      {"3", "3", "1  A.ANS"},           // a short file
      {"-2\r\n3\r\n", "-2",
       "none: the next run stores -1 and shows the help screen"},
      {"32768\r\n", "32768", "none: the next run ends with error 6 (Overflow)"},
      {"   ", "unreadable",
       "none: the next run ends with error 62 (Input past end of file)"},
  };
  for (const auto& c : kCases) {
    FakePlatform fake;
    for (const char* name : {"A.ANS", "B.ANS", "C.ANS"}) {
      fake.WriteFile(name, name);
    }
    // No file and an empty file are separate cases: the report calls them absent and empty, though
    // both start at entry 1.
    if (c.state != nullptr) fake.WriteFile("tl.dat", c.state);
    const StatusAnswer answer = Status(fake);
    EXPECT_TRUE(HasLine(answer.report, std::string("tl.dat     ") + c.tlDat))
        << c.tlDat << "\n"
        << answer.report;
    EXPECT_TRUE(HasLine(answer.report, std::string("next       ") + c.next))
        << c.tlDat << "\n"
        << answer.report;
  }
}

TEST(StatusReport, AnEmptySetSaysTheRunWillFail) {
  FakePlatform fake;
  const StatusAnswer answer = Status(fake);
  EXPECT_EQ(answer.status, 9);
  EXPECT_TRUE(HasLine(answer.report,
                      "next       none: the next run stores 1 and ends with "
                      "error 9 (Subscript out of range): no screen files"))
      << answer.report;
  // The message says that the run would store 1; the directory must still be empty, which shows
  // that asking stored nothing.
  EXPECT_TRUE(fake.Names().empty());
}

TEST(StatusReport, AnUnreadableDirectoryGivesItsNumberAndCause) {
  FakePlatform fake;
  fake.WriteFile("A.ANS", "a");
  fake.host.Fail(HostOp::kListDirectory, EACCES, 1);
  fake.host.Fail(HostOp::kListDirectory, EACCES, 2);
  const StatusAnswer answer = Status(fake);
  EXPECT_EQ(answer.status, 75);
  // On this failure the report is empty and the error holds the complete line, with the program's
  // name in front, because AnswerStatus prints it as it stands.
  EXPECT_EQ(answer.report, "");
  // The cause is the listing's own, as the run's listing gives it.
  EXPECT_EQ(answer.error,
            "tolvane: error 75 (Path/File access error): reading " + fake.dir +
                ": Permission denied");
}

TEST(StatusReport, AWordThatIsNoTargetIsAUsageError) {
  FakePlatform fake;
  const StatusAnswer answer = Status(fake, {"welcome.blt"});
  EXPECT_EQ(answer.status, 2);
  // The word was given in small letters; the message shows it in capitals.
  EXPECT_NE(answer.error.find("not a target: WELCOME.BLT"), std::string::npos)
      << answer.error;
}

/// Every name of the working directory, and below it, with its bytes.
std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat status {};
    // lstat describes a link itself, so a link replaced by a copy of its file would show up as a
    // change.
    lstat(entry.path().c_str(), &status);
    // Bytes are read only from regular files whose owner may read them. Opening a FIFO could
    // block, and a screen set to mode 0200 is meant to be unreadable; such names are recorded by
    // their mode alone.
    std::string bytes = S_ISREG(status.st_mode) && (status.st_mode & 0400)
                            ? ReadHostFile(entry.path())
                            : "";
    // The mode is part of the value, so a changed permission bit counts as a difference even when
    // the bytes are the same.
    contents[entry.path().string().substr(dir.size())] =
        bytes + "|" + std::to_string(status.st_mode);
  }
  return contents;
}

/// The value of the header line `key` of a report.
std::string Field(const std::string& report, const std::string& key) {
  std::string padded = key;
  // Header values start at column 11. The padding also keeps "next" from matching a table row such
  // as "next  3", where only two blanks follow the mark.
  padded.resize(11, ' ');
  // The newline put in front shifts the text by one, and the match starts on the newline before
  // the key, so the two cancel out: `at` is where the line begins in the report itself. A key on
  // the first line gives 0.
  const size_t at = ("\n" + report).find("\n" + padded);
  if (at == std::string::npos) return "";
  const size_t end = report.find('\n', at);
  return report.substr(at + padded.size(), end - at - padded.size());
}

// An empty setUp leaves the common directory as it is, an empty target stands for one on drive D:,
// and an empty outcome is not compared.
struct VerdictRow {
  const char* what;
  std::function<void(FakePlatform&)> setUp;
  std::string target;   ///< after the working directory's DOS path
  int status;           ///< what --status and the run both exit with
  std::string outcome;  ///< how the outcome line begins
};

// For every way the next run can end that can be known without writing,
// --status exits with the run's own status, and says so after "next"; the
// run that follows then ends that way, and installs the screen named next.
TEST(StatusReport, TheOutcomeIsHowTheNextRunEnds) {
  const VerdictRow rows[] = {
      {"all is well", nullptr, "BBS\\WELCOME.BLT", 0, "installs A.ANS over "},
      {"a first target",
       [](FakePlatform& fp) {
         std::filesystem::remove(fp.Path("bbs/welcome.blt"));
       },
       "BBS\\WELCOME.BLT", 0, "installs A.ANS over "},
      {"the target's directory is missing", nullptr, "NODIR\\WELCOME.BLT", 76,
       "error 76 (Path not found): looking up "},
      {"the target is a symbolic link",
       [](FakePlatform& fp) {
         std::filesystem::remove(fp.Path("bbs/welcome.blt"));
         // The path is relative to bbs, so the link leads to an existing screen. It is refused all
         // the same.
         ASSERT_EQ(symlink("../A.ANS", fp.Path("bbs/welcome.blt").c_str()), 0);
       },
       "BBS\\WELCOME.BLT", 75, "error 75 (Path/File access error): "},
      {"the target is a directory",
       [](FakePlatform& fp) {
         std::filesystem::remove(fp.Path("bbs/welcome.blt"));
         std::filesystem::create_directory(fp.Path("bbs/welcome.blt"));
       },
       "BBS\\WELCOME.BLT", 75, "error 75 (Path/File access error): "},
      {"the target is read-only",
       [](FakePlatform& fp) {
         chmod(fp.Path("bbs/welcome.blt").c_str(), 0444);
       },
       "BBS\\WELCOME.BLT", 75, "error 75 (Path/File access error): replacing "},
      {"an empty read-only target",
       [](FakePlatform& fp) {
         fp.WriteFile("bbs/welcome.blt", "");
         chmod(fp.Path("bbs/welcome.blt").c_str(), 0444);
       },
       "BBS\\WELCOME.BLT", 75, "error 75 (Path/File access error): "},
      {"the next screen is unreadable",
       [](FakePlatform& fp) { chmod(fp.Path("A.ANS").c_str(), 0200); },
       "BBS\\WELCOME.BLT", 75, "error 75 (Path/File access error): "},
      {"case twins of the target",
       [](FakePlatform& fp) { fp.WriteFile("bbs/WELCOME.BLT", "twin"); },
       "BBS\\WELCOME.BLT", 58, "error 58 (File already exists): replacing "},
      {"a target on another drive", nullptr, "", 68,
       "error 68 (Device unavailable): "},
      {"a target name no file can have", nullptr, "BBS\\W?.BLT", 64,
       "error 64 (Bad file name): "},
      {"a read-only empty file of the target's name here",
       [](FakePlatform& fp) {
         // This file lies among the screens, not in bbs: the real target is writable, and the run
         // still ends with 75.
         fp.WriteFile("WELCOME.BLT", "");
         chmod(fp.Path("WELCOME.BLT").c_str(), 0444);
       },
       "BBS\\WELCOME.BLT", 75, "error 75 (Path/File access error): "},
      {"a leftover copy to be given back",
       [](FakePlatform& fp) {
         // Cut short installing B.ANS: it is the target now, and tmp.fil
         // its copy. The run gives it back and installs C.ANS.
         fp.WriteFile("tl.dat", "2\r\n3\r\n");
         // Index 2 says that B.ANS was being installed. With B.ANS given back the set has three
         // screens again, so the next is entry 3, C.ANS.
         fp.WriteFile("tolvane.dat",
                      "A        ANS\r\nB        ANS\r\nC        ANS\r\n");
         std::filesystem::rename(fp.Path("B.ANS"), fp.Path("bbs/welcome.blt"));
         // The same bytes as the target now holds. The next row writes other bytes, and there the
         // copy is removed and the rotation starts at A.ANS.
         fp.WriteFile("tmp.fil", "screen B");
       },
       "BBS\\WELCOME.BLT", 0, "installs C.ANS over "},
      {"a leftover copy to be removed",
       [](FakePlatform& fp) { fp.WriteFile("tmp.fil", "half a screen"); },
       "BBS\\WELCOME.BLT", 0, "installs A.ANS over "},
      {"a read-only leftover copy",
       [](FakePlatform& fp) {
         fp.WriteFile("tmp.fil", "half a screen");
         chmod(fp.Path("tmp.fil").c_str(), 0444);
       },
       "BBS\\WELCOME.BLT", 75, "error 75 (Path/File access error): deleting "},
      {"a read-only tl.dat",
       [](FakePlatform& fp) {
         fp.WriteFile("tl.dat", "1\r\n3\r\n");
         chmod(fp.Path("tl.dat").c_str(), 0444);
       },
       "BBS\\WELCOME.BLT", 75, "error 75 (Path/File access error): replacing "},
      {"a tl.dat of blanks",
       [](FakePlatform& fp) { fp.WriteFile("tl.dat", "   "); },
       "BBS\\WELCOME.BLT", 62, "error 62 (Input past end of file): "},
      {"an index too large",
       [](FakePlatform& fp) { fp.WriteFile("tl.dat", "99999\r\n3\r\n"); },
       "BBS\\WELCOME.BLT", 6,
       "error 6 (Overflow): reading the rotation index \"99999\""},
      {"an index that does not fit its mark",
       [](FakePlatform& fp) { fp.WriteFile("tl.dat", "40000%\r\n3\r\n"); },
       "BBS\\WELCOME.BLT", 13, "error 13 (Type mismatch): "},
      {"an index below 1",
       [](FakePlatform& fp) { fp.WriteFile("tl.dat", "-3\r\n3\r\n"); },
       "BBS\\WELCOME.BLT", 2,
       "help screen: the index -3 in tl.dat moves on to -2, below 1"},
      {"no screen files",
       [](FakePlatform& fp) {
         // What remains is bbs/welcome.blt, which lies in a subdirectory and so is no screen.
         for (const char* name : {"A.ANS", "B.ANS", "C.ANS"}) {
           std::filesystem::remove(fp.Path(name));
         }
       },
       "BBS\\WELCOME.BLT", 9,
       "error 9 (Subscript out of range): no screen files in "},
      {"no file in the target", nullptr, "BBS\\", 2, ""},
  };
  for (const VerdictRow& row : rows) {
    SCOPED_TRACE(row.what);
    FakePlatform fp;
    fp.WriteFile("A.ANS", "screen A");
    fp.WriteFile("B.ANS", "screen B");
    fp.WriteFile("C.ANS", "screen C");
    fp.WriteFile("bbs/welcome.blt", "old");
    // A row with nullptr holds an empty std::function, and calling one would throw.
    if (row.setUp) row.setUp(fp);
    const std::string target =
        row.target.empty() ? "D:\\BBS\\W.BLT" : fp.DosDir() + row.target;
    // Taken after setUp and before the status call, so that a difference can only come from
    // --status.
    const auto before = Contents(fp.dir);
    const StatusAnswer answer = Status(fp, {target});
    EXPECT_EQ(answer.status, row.status) << answer.report << answer.error;
    EXPECT_EQ(Contents(fp.dir), before) << "--status changed a file";
    if (!row.outcome.empty()) {
      // rfind with position 0 looks only at the start of the text, so 0 means that the outcome
      // begins as the row says. The rest, such as paths, is left open.
      EXPECT_EQ(Field(answer.report, "outcome").rfind(row.outcome, 0), 0u)
          << answer.report;
    }
    // Kept from the answer given before the run, to be compared with what the run installs.
    const std::string next = Field(answer.report, "next");

    // The next run, as a process of its own would see the directory.
    FakePlatform run(fp.dir);
    run.keyboard.TypeAhead();
    // The target and DV go in as one word here, while --status was given the target alone.
    EXPECT_EQ(RunProgram(run.platform, {target + " DV"}), row.status)
        << (run.notices.empty() ? "" : run.notices[0]);
    if (row.status == 0) {
      // "1  A.ANS" becomes "A.ANS", and its first letter gives the expected bytes "screen A". Only
      // rows that end with 0 get here, because otherwise the field may hold a "none:" sentence
      // without a file name.
      const std::string name = next.substr(next.find("  ") + 2);
      EXPECT_EQ(ReadHostFile(fp.Path("bbs/welcome.blt")),
                "screen " + name.substr(0, 1))
          << next;
    }
  }
}

// The sizing of the catalogue takes 5461 screens and no more: --status
// agrees with the run at both edges.
TEST(StatusReport, AtMostFiveThousandFourHundredSixtyOneScreens) {
  for (const int screens : {5461, 5462}) {
    SCOPED_TRACE(screens);
    FakePlatform fp;
    for (int i = 0; i < screens; ++i) {
      // S10000.ANS to S15461.ANS fit the DOS form of a name as they are, so no alias is needed and
      // the set is as large as the number of files.
      fp.WriteFile("S" + std::to_string(10000 + i) + ".ANS", "screen");
    }
    fp.WriteFile("bbs/welcome.blt", "old");
    const std::string target = fp.DosDir() + "BBS\\WELCOME.BLT";
    const StatusAnswer answer = Status(fp, {target});
    const int expected = screens == 5461 ? 0 : 9;
    EXPECT_EQ(answer.status, expected) << Field(answer.report, "outcome");
    // The full number is reported even for 5462, where the outcome is error 9.
    EXPECT_EQ(Field(answer.report, "entries"), std::to_string(screens));
    FakePlatform run(fp.dir);
    run.keyboard.TypeAhead();
    EXPECT_EQ(RunProgram(run.platform, {target + " DV"}), expected);
  }
}

// A unit configuration that names this directory as well says that two
// instances share its rotation; one alone says nothing.
TEST(StatusReport, InstancesSharingTheDirectoryAreNamed) {
  FakePlatform fp;
  fp.WriteFile("A.ANS", "a");
  // Kept apart from the screens, so that the configurations do not appear in the listing.
  TempDir configurations;
  WriteHostFile(configurations / "welcome.conf",
                "user=bbs\nscreens=" + fp.dir + "\ntarget=/srv/w.ans\n");
  WriteHostFile(configurations / "other.conf", "screens=/srv/elsewhere\n");
  // Built by hand because Status does not set the last member, the directory in which the
  // configurations are looked for.
  StatusSources sources{fp.host, fp.files, fp.dir,
                        [&fp](std::vector<UnlistedName>* unlisted) {
                          return ListingText(fp.files, fp.dir, unlisted);
                        },
                        configurations.path()};
  // Field gives an empty string when the line is missing, so this checks that nothing is said.
  // other.conf names another directory and does not count.
  EXPECT_EQ(Field(ReportStatus(sources, {}).report, "shared"), "");
  // The slash at the end must not make it a different directory. The two targets differ, so
  // sharing is decided by the screens alone.
  WriteHostFile(configurations / "logoff.conf",
                "screens=" + fp.dir + "/\ntarget=/srv/l.ans\n");
  const StatusAnswer answer = ReportStatus(sources, {});
  // Sharing is only a remark: the status stays that of the next run.
  EXPECT_EQ(answer.status, 0);
  // The files are named in alphabetical order, not in the order written: logoff.conf came last and
  // stands first.
  EXPECT_EQ(Field(answer.report, "shared"),
            configurations / "logoff.conf" + ", " +
                configurations / "welcome.conf" +
                " name this directory: their runs share tl.dat and split the "
                "rotation");
}

}  // namespace
}  // namespace tolvane
