// SPDX-License-Identifier: MIT
// Whole runs that end in an error report, on the fake platform: the number
// and the line each one shows, and that no screen, target or stored place is
// lost. The pause after the report passes on the fake clock; the real
// program sits it out in the end-to-end tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/fakes/fake_platform.h"
#include "run/run_sequence.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

/// The exit statuses a run may end with: 0 installed, 2 help screen, else a
/// run-time error number of the program's table.
const std::set<int> kExitStatuses = {0,  2,  5,  6,  7,  9,  13, 14,
                                     53, 57, 58, 61, 62, 64, 67, 68,
                                     70, 71, 72, 73, 74, 75, 76};

/// One run with `tail` as its command line, a key waiting as on a pipe.
int RunWithKey(FakePlatform& node, const std::string& tail) {
  node.keyboard.TypeAhead('k');
  return RunProgram(node.platform, {tail});
}

/// The run ended in the error report with `number` at `line`.
void ExpectReport(const FakePlatform& node, int status, int number, int line) {
  EXPECT_EQ(status, number) << node.output.text;
  const std::string numberText = "An Error Has Occurred: Error Number ";
  EXPECT_NE(node.output.text.find(numberText), std::string::npos)
      << node.output.text;
  const std::string lineText = "Line Number  " + std::to_string(line) + " ";
  EXPECT_NE(node.output.text.find(lineText), std::string::npos)
      << node.output.text;
}

/// What stands at a host path without following a link.
bool IsFifo(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

TEST(RunErrors, AFailedInstallationStillMovesTheRotationOn) {
  TempDir work;
  for (const char* name : {"A.ANS", "B.ANS", "C.ANS"}) {
    WriteHostFile(work / name, name);
  }
  const std::string target =
      FakePlatform(work.path()).DosDir() + "BBS\\WELCOME.BLT dv";
  {
    // The target's directory is missing: the first screen cannot be
    // installed.
    FakePlatform node(work.path());
    ExpectReport(node, RunWithKey(node, target), 76, 20);
    EXPECT_EQ(ReadHostFile(work / "tl.dat"), "1\r\n3\r\n");
    EXPECT_EQ(ReadHostFile(work / "A.ANS"), "A.ANS");
  }
  // The next run goes on with the second.
  fs::create_directories(work / "bbs");
  FakePlatform next(work.path());
  ASSERT_EQ(RunProgram(next.platform, {target}), 0) << next.output.text;
  EXPECT_EQ(ReadHostFile(work / "bbs/welcome.blt"), "B.ANS");
  EXPECT_EQ(ReadHostFile(work / "tl.dat"), "2\r\n3\r\n");
}

TEST(RunErrors, EmptyRotationSetEndsWithErrorNine) {
  FakePlatform node;
  node.WriteFile("notes.dat", "not a screen");
  const int status = RunWithKey(node, node.DosDir() + "WELCOME.BLT");
  ExpectReport(node, status, 9, 10);
  EXPECT_NE(node.output.text.find("An Error Has Occurred: Error Number  9 "),
            std::string::npos);
  EXPECT_EQ(node.ReadFile("tl.dat"), "1\r\n0\r\n");
}

TEST(RunErrors, MissingTargetDirectoryEndsWithErrorSeventySixAndLosesNothing) {
  FakePlatform node;
  node.WriteFile("A.ANS", "a");
  node.WriteFile("B.ANS", "b");
  ExpectReport(node, RunWithKey(node, node.DosDir() + "NOWHERE\\WELCOME.BLT"),
               76, 20);
  EXPECT_EQ(node.ReadFile("A.ANS"), "a");
  EXPECT_EQ(node.ReadFile("B.ANS"), "b");
  EXPECT_FALSE(node.Exists("tmp.fil"));
}

TEST(RunErrors, AStateFileOrTargetThatIsNoFileIsRefusedAtOnce) {
  // Neither is opened: a reader of a FIFO would wait for a writer forever.
  FakePlatform node;
  node.WriteFile("A.ANS", "a");
  node.WriteFile("bbs/welcome.blt", "old");
  ASSERT_EQ(mkfifo(node.Path("tl.dat").c_str(), 0644), 0);
  ExpectReport(node, RunWithKey(node, node.DosDir() + "bbs\\welcome.blt"), 75,
               20);
  EXPECT_TRUE(IsFifo(node.Path("tl.dat")));
  EXPECT_EQ(node.ReadFile("bbs/welcome.blt"), "old");

  FakePlatform again;
  again.WriteFile("A.ANS", "a");
  ASSERT_EQ(mkfifo(again.Path("D.ANS").c_str(), 0644), 0);
  ExpectReport(again, RunWithKey(again, again.DosDir() + "D.ANS"), 75, 20);
  EXPECT_TRUE(IsFifo(again.Path("D.ANS")));
}

TEST(RunErrors, AScreenThatCannotBeReadStopsTheRunAndLosesNothing) {
  // Without its owner's read bit a file is unreadable, as without the write
  // bit it is read-only: also to root, who could read it.
  FakePlatform node;
  node.WriteFile("A.ANS", "screen a");
  node.WriteFile("B.ANS", "screen b");
  chmod(node.Path("A.ANS").c_str(), 0000);
  node.WriteFile("bbs/welcome.blt", "old");
  ExpectReport(node, RunWithKey(node, node.DosDir() + "bbs\\welcome.blt"), 75,
               900);
  chmod(node.Path("A.ANS").c_str(), 0644);
  EXPECT_EQ(node.ReadFile("A.ANS"), "screen a");
  EXPECT_EQ(node.ReadFile("B.ANS"), "screen b");
  EXPECT_EQ(node.ReadFile("bbs/welcome.blt"), "old");
  EXPECT_FALSE(node.Exists("tmp.fil"));
}

TEST(RunErrors, TargetsThatCannotBeReplacedEndInTheirNumberWithNothingLost) {
  const struct {
    const char* what;
    const char* target;
    int number;
    int line;
  } kCases[] = {
      {"read-only target", "bbs\\ro.blt", 75, 900},
      {"target that is a directory", "bbs\\sub", 75, 20},
      {"missing target directory", "nowhere\\welcome.blt", 76, 20},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FakePlatform node;
    node.WriteFile("A.ANS", "a");
    node.WriteFile("B.ANS", "b");
    node.WriteFile("bbs/ro.blt", "old");
    chmod(node.Path("bbs/ro.blt").c_str(), 0444);
    node.WriteFile("bbs/sub/inside", "kept");

    ExpectReport(node, RunWithKey(node, node.DosDir() + c.target), c.number,
                 c.line);
    EXPECT_EQ(node.ReadFile("A.ANS"), "a");
    EXPECT_EQ(node.ReadFile("B.ANS"), "b");
    EXPECT_EQ(node.ReadFile("bbs/ro.blt"), "old");
    EXPECT_EQ(node.ReadFile("bbs/sub/inside"), "kept");
    // A scratch copy the failed run leaves, if any, is a whole screen.
    if (node.Exists("tmp.fil")) {
      EXPECT_EQ(node.ReadFile("tmp.fil"), "a");
    }
    EXPECT_FALSE(node.Exists("nowhere"));
  }
}

/// Command tails no batch file should send: too long for DOS, or holding
/// control bytes or bytes above 7Fh.
class OddTails : public ::testing::TestWithParam<std::string> {};

TEST_P(OddTails, EndWithAStatusOfTheTable) {
  TempDir work;
  WriteHostFile(work / "A.ANS", "a");
  WriteHostFile(work / "bbs/welcome.blt", "old");
  // The tail as given, and after the working directory's own path.
  std::string own;
  for (char c : work.path()) own += c == '/' ? '\\' : c;
  for (const std::string& tail : {GetParam(), own + "\\" + GetParam()}) {
    FakePlatform node(work.path());
    const int status = RunWithKey(node, tail);
    EXPECT_TRUE(kExitStatuses.count(status) == 1)
        << "status " << status << " for a tail of " << tail.size()
        << " characters";
    EXPECT_EQ(ReadHostFile(work / "A.ANS"), "a");
  }
}

std::string OfLength(size_t length) {
  std::string tail = "\\BBS\\";
  while (tail.size() < length) tail += 'W';
  return tail;
}

INSTANTIATE_TEST_SUITE_P(
    Tails, OddTails,
    ::testing::Values(OfLength(126), OfLength(127), OfLength(300),
                      OfLength(5000),
                      std::string("\\BBS\\WEL\x01"
                                  "COME.BLT"),
                      std::string("\\BBS\x1b[2J\\WELCOME.BLT"),
                      std::string("\\BBS\\\t\x7f\x1f.BLT DV"),
                      std::string("\\\xe1\xff\\\x80\xfe.BLT"),
                      std::string("\\BBS\\WELCOME.\xff\xff\xff DV"),
                      std::string("\\BBS\\WELCOME.BLT\r\\X")));

}  // namespace
}  // namespace tolvane
