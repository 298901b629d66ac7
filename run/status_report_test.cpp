// SPDX-License-Identifier: MIT
#include "run/status_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/fakes/fake_platform.h"
#include "platform/interpreter/dir_listing.h"

namespace tolvane {
namespace {

StatusAnswer Status(FakePlatform& fake, std::vector<std::string> words = {}) {
  StatusSources sources{fake.host, fake.files, fake.dir,
                        [&fake] { return ListingText(fake.files, fake.dir); }};
  return ReportStatus(sources, words);
}

bool HasLine(const std::string& report, const std::string& line) {
  return ("\n" + report).find("\n" + line + "\n") != std::string::npos;
}

TEST(StatusReport, ListsTheSetInOrderWithTheNextAndLastEntries) {
  FakePlatform fake;
  for (const char* name : {"NIGHT.ANS", "files.ans", "NEWS.ASC", "B"}) {
    fake.WriteFile(name, "x");
  }
  // The last run installed entry 2 of its catalogue.
  fake.WriteFile("tl.dat", "2\r\n4\r\n");
  fake.WriteFile("tolvane.dat",
                 "B           \r\nFILES    ANS\r\nNEWS     ASC\r\n"
                 "NIGHT    ANS\r\n");
  const StatusAnswer answer = Status(fake);
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.error, "");
  EXPECT_EQ(answer.report, "directory  " + fake.dir +
                               "\n"
                               "target     none given\n"
                               "tl.dat     2\n"
                               "entries    4\n"
                               "last       2  FILES.ANS\n"
                               "next       3  NEWS.ASC\n"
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
  ASSERT_EQ(symlink("A.ANS", fake.Path("LINK.ANS").c_str()), 0);
  ASSERT_EQ(mkdir(fake.Path("SUB").c_str(), 0755), 0);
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
  for (const auto& c : kCases) fake.WriteFile(c.name, "x");
  // Names DOS cannot spell rotate under their short aliases.
  for (const char* name :
       {"christmas-2026.ans", "a+b.ans", "bell\a.ans", "x+y.ANS"}) {
    fake.WriteFile(name, "x");
  }
  const StatusAnswer answer = Status(fake, {"\\BBS\\WELCOME.BLT"});
  ASSERT_EQ(answer.status, 0) << answer.error;
  for (const auto& c : kCases) {
    std::string reason = c.reason;
    reason.resize(24, ' ');
    EXPECT_TRUE(HasLine(answer.report, reason + c.name)) << c.name << "\n"
                                                         << answer.report;
  }
  EXPECT_TRUE(HasLine(answer.report, "symbolic link           LINK.ANS"));
  EXPECT_TRUE(HasLine(answer.report, "directory               SUB"));
  EXPECT_TRUE(HasLine(answer.report, "not a regular file      PIPE.ANS"));
  EXPECT_TRUE(HasLine(answer.report, "the target's name       WELCOME.BLT"));
  EXPECT_TRUE(HasLine(answer.report, "entries    5"));
  EXPECT_TRUE(HasLine(answer.report, "next  1      A.ANS         A.ANS"));
  EXPECT_TRUE(HasLine(answer.report, "      2      AB~P7.ANS     a+b.ans"));
  // A control character of a host name is shown escaped.
  EXPECT_TRUE(
      HasLine(answer.report, "      3      BELL~BN.ANS   bell\\x07.ans"));
  EXPECT_TRUE(
      HasLine(answer.report, "      4      CHRIS~RE.ANS  christmas-2026.ans"));
  // Without the target, its file is a screen like any other.
  EXPECT_TRUE(HasLine(Status(fake).report, "entries    6"));
}

TEST(StatusReport, NextFollowsTheRunsAdvanceRule) {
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
  EXPECT_EQ(answer.status, 0);
  EXPECT_TRUE(HasLine(answer.report,
                      "next       none: the next run stores 1 and ends with "
                      "error 9 (Subscript out of range): no screen files"))
      << answer.report;
  EXPECT_TRUE(fake.Names().empty());
}

TEST(StatusReport, AnUnreadableDirectoryGivesItsNumberAndCause) {
  FakePlatform fake;
  fake.WriteFile("A.ANS", "a");
  fake.host.Fail(HostOp::kListDirectory, EACCES, 1);
  fake.host.Fail(HostOp::kListDirectory, EACCES, 2);
  const StatusAnswer answer = Status(fake);
  EXPECT_EQ(answer.status, 75);
  EXPECT_EQ(answer.report, "");
  EXPECT_EQ(answer.error,
            "tolvane: error 75 (Path/File access error): listing " + fake.dir +
                ": Permission denied");
}

TEST(StatusReport, AWordThatIsNoTargetIsAUsageError) {
  FakePlatform fake;
  const StatusAnswer answer = Status(fake, {"welcome.blt"});
  EXPECT_EQ(answer.status, 2);
  EXPECT_NE(answer.error.find("not a target: WELCOME.BLT"), std::string::npos)
      << answer.error;
}

}  // namespace
}  // namespace tolvane
