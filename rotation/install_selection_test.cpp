// SPDX-License-Identifier: MIT
#include "rotation/install_selection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

ino_t Inode(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

/// The chosen screen B.ANS in the working directory of `run` and a target
/// directory "bbs" below it holding the previous screen.
void PutBoard(ProgramOnFakePlatform& run) {
  run.fp.WriteFile("B.ANS", "bbbb");
  run.fp.WriteFile("bbs/welcome.blt", "old");
  run.program.state.chosenFile = "B.ANS";
  run.program.state.targetDir = run.fp.DosDir() + "BBS\\";
  run.program.state.targetFile = "WELCOME.BLT";
}

/// The board of PutBoard, at the step's line.
class InstallSelectionTest : public ProgramTest {
 protected:
  InstallSelectionTest() {
    PutBoard(*this);
    program.currentLine = line::kRunSequence;
  }

  /// Runs the step; returns the error raised, or 0.
  int Install() { return RaisedBy(InstallSelection); }

  /// The copy does nothing at all, as when it fails without a word.
  void CopyMakesNothing() {
    fp.commands.action = [](const std::string&) {};
  }

  /// Nothing is lost: the chosen screen is still in the working directory
  /// with all its bytes, and the old target is still in place.
  void ExpectNothingLost() {
    EXPECT_EQ(fp.ReadFile("B.ANS"), "bbbb");
    EXPECT_EQ(fp.ReadFile("bbs/welcome.blt"), "old");
  }
};

TEST_F(InstallSelectionTest, InstallsACheckedCopyAndLeavesTheChosenFile) {
  const ino_t chosen = Inode(fp.Path("B.ANS"));
  ASSERT_EQ(Install(), 0);
  EXPECT_EQ(fp.commands.commands,
            std::vector<std::string>{"copy B.ANS tmp.fil > nul"});
  EXPECT_EQ(fp.ReadFile("bbs/welcome.blt"), "bbbb");
  EXPECT_EQ(fp.ReadFile("B.ANS"), "bbbb");
  EXPECT_FALSE(fp.Exists("tmp.fil"));
  // The chosen file never left its name; the target is the copy.
  EXPECT_EQ(Inode(fp.Path("B.ANS")), chosen);
  EXPECT_NE(Inode(fp.Path("bbs/welcome.blt")), chosen);
  EXPECT_EQ(fp.files.open.NextFreeFile(), 1) << "a file was left open";
  EXPECT_EQ(program.currentLine, line::kRunSequence);
}

// Two spellings of the target's name in its directory: the run cannot tell
// which one the board shows, and stops before anything there is touched,
// the probe of an empty one included.
TEST_F(InstallSelectionTest,
       CaseTwinsOfTheTargetStopItBeforeAnythingIsTouched) {
  const struct {
    const char* twin;
    const char* bytes;
  } kTwins[] = {{"bbs/WELCOME.BLT", "other"},
                {"bbs/Welcome.blt", ""},
                {"bbs/welcome.BLT", "third"}};
  for (const auto& twin : kTwins) {
    SCOPED_TRACE(twin.twin);
    fp.WriteFile(twin.twin, twin.bytes);
    const std::vector<std::string> before = NamesIn(fp.Path("bbs"));
    const size_t calls = fp.host.Calls().size();
    EXPECT_EQ(Install(), err::kFileAlreadyExists);
    EXPECT_EQ(program.currentLine, line::kInstallSelection);
    EXPECT_EQ(NamesIn(fp.Path("bbs")), before);
    EXPECT_EQ(fp.ReadFile("bbs/welcome.blt"), "old");
    EXPECT_EQ(fp.ReadFile(twin.twin), twin.bytes);
    EXPECT_TRUE(fp.commands.commands.empty());
    for (size_t i = calls; i < fp.host.Calls().size(); ++i) {
      const HostOp op = fp.host.Calls()[i].op;
      EXPECT_TRUE(op == HostOp::kLstat || op == HostOp::kListDirectory)
          << HostOpName(op) << " " << fp.host.Calls()[i].path;
    }
    program.currentLine = line::kRunSequence;
  }
}

/// The probe of the target deletes nothing that has data; the copy is
/// flushed once it is checked; what replaces the target is named beside it
/// and renamed over it, never deleting it; the target's directory is
/// flushed, and only then does the copy's name go. On one file system that
/// is the copy itself, flushed again only when the target's mode changed it;
/// across file systems, a copy of it made beside the target and put on the
/// disk while it has no name.
TEST(InstallOrderTest, CopyReachesTheDiskThenReplacesTheTargetInOneStep) {
  const struct {
    const char* what;
    mode_t targetMode;
    bool acrossFileSystems;
    std::vector<std::string> order;  ///< "{dir}" the working directory
    mode_t umask = 022;
    uid_t targetOwner = 0;  ///< 0: the runner's own target
  } cases[] = {
      {"one file system",
       0644,
       false,
       {"fsync {dir}/tmp.fil", "linkat SCRATCH",
        "rename SCRATCH -> {dir}/bbs/welcome.blt", "fsync {dir}/bbs",
        "unlink {dir}/tmp.fil"}},
      {"one file system, the target's mode another",
       0600,
       false,
       {"fsync {dir}/tmp.fil", "fsync {dir}/tmp.fil", "linkat SCRATCH",
        "rename SCRATCH -> {dir}/bbs/welcome.blt", "fsync {dir}/bbs",
        "unlink {dir}/tmp.fil"}},
      {"one file system, a target others may write",
       0666,
       false,
       {"fsync {dir}/tmp.fil", "fsync {dir}/bbs", "linkat SCRATCH",
        "rename SCRATCH -> {dir}/bbs/welcome.blt", "fsync {dir}/bbs",
        "unlink {dir}/tmp.fil"}},
      {"one file system, a target of another account",
       0644,
       false,
       {"fsync {dir}/tmp.fil", "fsync {dir}/bbs", "linkat SCRATCH",
        "rename SCRATCH -> {dir}/bbs/welcome.blt", "fsync {dir}/bbs",
        "unlink {dir}/tmp.fil"},
       022,
       40001},
      {"one file system, the copy writable by its group",
       0644,
       false,
       {"fsync {dir}/tmp.fil", "fsync {dir}/bbs", "linkat SCRATCH",
        "rename SCRATCH -> {dir}/bbs/welcome.blt", "fsync {dir}/bbs",
        "unlink {dir}/tmp.fil"},
       002},
      {"across file systems",
       0644,
       true,
       {"fsync {dir}/tmp.fil", "linkat SCRATCH", "fsync {dir}/bbs",
        "linkat SCRATCH", "rename SCRATCH -> {dir}/bbs/welcome.blt",
        "fsync {dir}/bbs", "unlink {dir}/tmp.fil"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.targetOwner != 0 && ::geteuid() != 0) continue;  // needs root
    ProgramOnFakePlatform run;
    FakePlatform& fp = run.fp;
    const mode_t mask = umask(c.umask);
    PutBoard(run);
    chmod(fp.Path("bbs/welcome.blt").c_str(), c.targetMode);
    if (c.targetOwner != 0) {
      ASSERT_EQ(chown(fp.Path("bbs/welcome.blt").c_str(), c.targetOwner,
                      c.targetOwner),
                0);
    }
    if (c.acrossFileSystems) fp.host.Fail(HostOp::kLink, EXDEV, 1, "bbs");
    ASSERT_EQ(run.RaisedBy(InstallSelection), 0);
    umask(mask);
    EXPECT_EQ(fp.ReadFile("bbs/welcome.blt"), "bbbb");
    struct stat installed {};
    ASSERT_EQ(stat(fp.Path("bbs/welcome.blt").c_str(), &installed), 0);
    EXPECT_EQ(installed.st_mode & 07777, c.targetMode);
    if (c.targetOwner != 0) {
      EXPECT_EQ(installed.st_uid, c.targetOwner);
    }
    EXPECT_EQ(installed.st_nlink, 1u);
    const std::regex scratch(
        fp.Path(R"(bbs/\.welcome\.blt\.[0-9a-f]{12}\.tolvane)"));
    std::vector<std::string> order;
    for (const FaultyHostFiles::Call& call : fp.host.Calls()) {
      if (call.op == HostOp::kSync || call.op == HostOp::kRename ||
          call.op == HostOp::kUnlink || call.op == HostOp::kLink) {
        order.push_back(std::string(HostOpName(call.op)) + " " +
                        std::regex_replace(call.path, scratch, "SCRATCH"));
      }
    }
    std::vector<std::string> expected;
    for (const std::string& step : c.order) {
      expected.push_back(WithDir(step, fp.dir));
    }
    EXPECT_EQ(order, expected);
  }
}

/// A copy this program did not make, put under the copy's name by whoever
/// may write the working directory (or by another program), is copied
/// into a file of the run's own: its file never becomes the target, so its
/// maker cannot change the target through it.
TEST_F(InstallSelectionTest, ACopyPutInPlaceByAnotherIsNeverTheTargetItself) {
  const struct {
    const char* what;
    uid_t owner;
  } cases[] = {{"another user's", 40001}, {"the runner's", ::geteuid()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner != ::geteuid() && ::geteuid() != 0) continue;  // needs root
    ProgramOnFakePlatform run;
    FakePlatform& fp = run.fp;
    PutBoard(run);
    ino_t planted = 0;
    fp.commands.action = [&](const std::string&) {
      fp.WriteFile("tmp.fil", "bbbb");
      chmod(fp.Path("tmp.fil").c_str(), 0644);
      if (c.owner != ::geteuid()) {
        ASSERT_EQ(chown(fp.Path("tmp.fil").c_str(), c.owner, c.owner), 0);
      }
      planted = Inode(fp.Path("tmp.fil"));
    };
    ASSERT_EQ(run.RaisedBy(InstallSelection), 0);
    EXPECT_EQ(fp.ReadFile("bbs/welcome.blt"), "bbbb");
    EXPECT_NE(planted, 0u);
    EXPECT_NE(Inode(fp.Path("bbs/welcome.blt")), planted);
    struct stat installed {};
    ASSERT_EQ(stat(fp.Path("bbs/welcome.blt").c_str(), &installed), 0);
    EXPECT_EQ(installed.st_uid, ::geteuid());
    EXPECT_FALSE(fp.Exists("tmp.fil"));
  }
}

TEST_F(InstallSelectionTest, AnEmptyTargetKeepsItsOwnerGroupAndModeButNoSetId) {
  const bool root = geteuid() == 0;
  for (const mode_t mode : {0664, 06775}) {
    SCOPED_TRACE(mode);
    fp.WriteFile("bbs/welcome.blt", "");
    if (root) {
      ASSERT_EQ(chown(fp.Path("bbs/welcome.blt").c_str(), 4242, 4343), 0);
    }
    ASSERT_EQ(chmod(fp.Path("bbs/welcome.blt").c_str(), mode), 0);
    ASSERT_EQ(chmod(fp.Path("B.ANS").c_str(), 0600), 0);
    ASSERT_EQ(Install(), 0);
    struct stat status {};
    ASSERT_EQ(stat(fp.Path("bbs/welcome.blt").c_str(), &status), 0);
    EXPECT_EQ(fp.ReadFile("bbs/welcome.blt"), "bbbb");
    EXPECT_EQ(status.st_mode & 07777, mode & 0777);
    if (root) {
      EXPECT_EQ(status.st_uid, 4242u);
      EXPECT_EQ(status.st_gid, 4343u);
    }
  }
  // A target the probe made and removed is new: it takes the screen's bits.
  fs::remove(fp.Path("bbs/welcome.blt"));
  ASSERT_EQ(Install(), 0);
  struct stat status {};
  ASSERT_EQ(stat(fp.Path("bbs/welcome.blt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_uid, geteuid());
}

TEST_F(InstallSelectionTest,
       ReadOnlyScreenKeepsItsModeAndTheTargetGetsTheCopys) {
  ASSERT_EQ(chmod(fp.Path("B.ANS").c_str(), 0444), 0);
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(Install(), 0) << "run " << run;
    EXPECT_EQ(fp.ReadFile("bbs/welcome.blt"), "bbbb");
    struct stat status {};
    stat(fp.Path("B.ANS").c_str(), &status);
    EXPECT_EQ(status.st_mode & 0777, 0444u);
    stat(fp.Path("bbs/welcome.blt").c_str(), &status);
    EXPECT_NE(status.st_mode & S_IWUSR, 0u);
  }
}

TEST_F(InstallSelectionTest, TargetInTheWorkingDirectory) {
  fp.WriteFile("welcome.blt", "old");
  program.state.targetDir = fp.DosDir();
  ASSERT_EQ(Install(), 0);
  EXPECT_EQ(fp.ReadFile("welcome.blt"), "bbbb");
  EXPECT_EQ(fp.ReadFile("B.ANS"), "bbbb");
  EXPECT_FALSE(fp.Exists("tmp.fil"));
}

TEST_F(InstallSelectionTest, MissingOrEmptyTargetIsInstalled) {
  fp.WriteFile("bbs/welcome.blt", "");
  ASSERT_EQ(Install(), 0);
  EXPECT_EQ(fp.ReadFile("bbs/welcome.blt"), "bbbb");

  fp.WriteFile("C.ANS", "cc");
  program.state.chosenFile = "C.ANS";
  program.state.targetFile = "NEW.BLT";
  ASSERT_EQ(Install(), 0);
  EXPECT_EQ(fp.ReadFile("bbs/new.blt"), "cc");
  EXPECT_EQ(fp.ReadFile("C.ANS"), "cc");
}

TEST_F(InstallSelectionTest, StatusLineAndCommandRow) {
  int rowDuringCopy = 0;
  int columnDuringCopy = 0;
  fp.commands.action = [&](const std::string&) {
    rowDuringCopy = fp.screen.CursorRow();
    columnDuringCopy = fp.screen.CursorColumn();
    fp.screen.WriteText("        1 file(s) copied");
    fp.WriteFile("tmp.fil", "bbbb");
  };
  ASSERT_EQ(Install(), 0);
  const std::string message =
      "Copying B.ANS to " + program.state.targetDir + "WELCOME.BLT";
  EXPECT_EQ(fp.screen.RowText(17, 2, int(message.size())), message);
  EXPECT_EQ(fp.screen.At(17, 2).foreground, 11);
  EXPECT_EQ(rowDuringCopy, 20);
  EXPECT_EQ(columnDuringCopy, 1);
  EXPECT_EQ(fp.screen.RowText(20), std::string(80, ' '));
  EXPECT_EQ(fp.screen.CursorRow(), 21);
}

TEST_F(InstallSelectionTest, LongTargetPathContinuesOnTheNextRow) {
  const std::string longDir = "long-directory-for-the-screens";
  fp.WriteFile(longDir + "/keep", "");
  program.state.chosenFile = "ABCDEFGH.TXT";
  fp.WriteFile("ABCDEFGH.TXT", "t");
  program.state.targetDir = fp.DosDir() + "LONG-DIRECTORY-FOR-THE-SCREENS\\";
  const std::string path = program.state.targetDir + "WELCOME.BLT";
  ASSERT_GT(path.size(), 55u);
  ASSERT_EQ(Install(), 0);
  EXPECT_EQ(fp.screen.RowText(17, 1, 25), " Copying ABCDEFGH.TXT to ");
  EXPECT_EQ(fp.screen.RowText(18, 1, int(path.size())), path);
}

TEST_F(InstallSelectionTest, QuietModeTouchesNeitherScreenNorColour) {
  program.state.quietMode = kTrue;
  int rowDuringCopy = 0;
  fp.commands.action = [&](const std::string&) {
    rowDuringCopy = fp.screen.CursorRow();
    fp.WriteFile("tmp.fil", "bbbb");
  };
  ASSERT_EQ(Install(), 0);
  EXPECT_EQ(rowDuringCopy, 1);
  EXPECT_EQ(fp.screen.RowText(17), std::string(80, ' '));
  EXPECT_EQ(fp.screen.Foreground(), 7);
  EXPECT_EQ(fp.ReadFile("bbs/welcome.blt"), "bbbb");
}

TEST_F(InstallSelectionTest, TargetPathThatCannotTakeAFile) {
  struct Case {
    std::string targetDir;
    int error;
  };
  for (const Case& c : {Case{fp.DosDir() + "NODIR\\", err::kPathNotFound},
                        // Only drive C: exists, so another drive fails at the
                        // probe, before anything is copied.
                        Case{"D:\\BBS\\", err::kDeviceUnavailable}}) {
    program.state.targetDir = c.targetDir;
    EXPECT_EQ(Install(), c.error) << c.targetDir;
    EXPECT_EQ(program.currentLine, line::kFileHasData) << c.targetDir;
    EXPECT_TRUE(fp.commands.commands.empty());
    ExpectNothingLost();
  }
}

TEST_F(InstallSelectionTest, ReadOnlyTargetIsKept) {
  fp.WriteFile("bbs/locked.blt", "kept");
  ASSERT_EQ(chmod(fp.Path("bbs/locked.blt").c_str(), 0444), 0);
  program.state.targetFile = "LOCKED.BLT";
  EXPECT_EQ(Install(), err::kPathFileAccessError);
  EXPECT_EQ(program.currentLine, line::kInstallSelection);
  EXPECT_EQ(fp.ReadFile("bbs/locked.blt"), "kept");
  EXPECT_EQ(fp.ReadFile("B.ANS"), "bbbb");
  // Found before anything is copied.
  EXPECT_TRUE(fp.commands.commands.empty());
  EXPECT_FALSE(fp.Exists("tmp.fil"));
}

TEST_F(InstallSelectionTest, CopyThatCannotBeFlushedIsNotInstalled) {
  fp.host.Fail(HostOp::kSync, EIO, 1, "tmp.fil");
  EXPECT_NE(Install(), 0);
  ExpectNothingLost();
}

TEST_F(InstallSelectionTest, InterpreterThatCannotStart) {
  for (int error : {err::kIllegalFunctionCall, err::kOutOfMemory}) {
    fp.commands.failWith = error;
    EXPECT_EQ(Install(), error);
    EXPECT_EQ(program.currentLine, line::kInstallSelection);
    ExpectNothingLost();
  }
}

TEST_F(InstallSelectionTest, CopyThatMadeNothingMovesNothing) {
  CopyMakesNothing();
  EXPECT_EQ(Install(), err::kFileNotFound);
  EXPECT_EQ(program.currentLine, line::kInstallSelection);
  ExpectNothingLost();
  EXPECT_FALSE(fp.Exists("tmp.fil"));
}

TEST_F(InstallSelectionTest, ShortCopyMovesNothing) {
  fp.commands.action = [&](const std::string&) {
    fp.WriteFile("tmp.fil", "bb");
  };
  EXPECT_EQ(Install(), err::kDiskFull);
  EXPECT_EQ(program.currentLine, line::kInstallSelection);
  ExpectNothingLost();
  EXPECT_EQ(fp.files.open.NextFreeFile(), 1) << "a file was left open";
}

TEST_F(InstallSelectionTest, StaleScratchCopyIsRemovedFirst) {
  // A scratch copy from an earlier failed run, as long as the chosen file:
  // were it kept, a copy that made nothing would pass for a whole one.
  fp.WriteFile("tmp.fil", "xxxx");
  CopyMakesNothing();
  EXPECT_EQ(Install(), err::kFileNotFound);
  ExpectNothingLost();
  EXPECT_FALSE(fp.Exists("tmp.fil"));

  // With a working copy the stale file is simply replaced.
  fp.WriteFile("tmp.fil", "xxxx");
  fp.commands.action = nullptr;
  fp.WriteFile("bbs/welcome.blt", "old");
  ASSERT_EQ(Install(), 0);
  EXPECT_EQ(fp.ReadFile("B.ANS"), "bbbb");
  EXPECT_EQ(fp.ReadFile("bbs/welcome.blt"), "bbbb");
}

TEST_F(InstallSelectionTest, StaleScratchCopyThatCannotBeRemoved) {
  fp.WriteFile("tmp.fil", "xxxx");
  ASSERT_EQ(chmod(fp.Path("tmp.fil").c_str(), 0444), 0);
  EXPECT_EQ(Install(), err::kPathFileAccessError);
  EXPECT_EQ(program.currentLine, line::kInstallSelection);
  EXPECT_TRUE(fp.commands.commands.empty());
  ExpectNothingLost();
}

TEST_F(InstallSelectionTest, RefusedRenameLeavesEverythingInPlace) {
  struct Case {
    int hostError;
    int error;
  };
  for (const Case& c : {Case{EEXIST, err::kFileAlreadyExists},
                        Case{EINVAL, err::kIllegalFunctionCall}}) {
    fp.host.Fail(HostOp::kRename, c.hostError);
    EXPECT_EQ(Install(), c.error) << c.hostError;
    EXPECT_EQ(program.currentLine, line::kInstallSelection);
    ExpectNothingLost();
    EXPECT_EQ(fp.ReadFile("tmp.fil"), "bbbb");
    program.currentLine = line::kRunSequence;
  }
}

TEST_F(InstallSelectionTest, ChosenNameThatWouldChangeTheCommand) {
  for (const char* name : {"", "B.ANS > X", "B.ANS>X", "A|B", "..\\B.ANS"}) {
    program.state.chosenFile = name;
    EXPECT_EQ(Install(), err::kBadFileName) << name;
    EXPECT_EQ(program.currentLine, line::kInstallSelection);
    EXPECT_TRUE(fp.commands.commands.empty()) << name;
    EXPECT_EQ(fp.ReadFile("bbs/welcome.blt"), "old") << name;
  }
}

TEST_F(InstallSelectionTest, ScratchCopyIsNeverInstalledAsAScreen) {
  fp.WriteFile("tmp.fil", "copy of a screen");
  program.state.chosenFile = "TMP.FIL";
  EXPECT_EQ(Install(), err::kFileAlreadyExists);
  EXPECT_EQ(program.currentLine, line::kInstallSelection);
  EXPECT_EQ(fp.ReadFile("tmp.fil"), "copy of a screen");
  EXPECT_EQ(fp.ReadFile("bbs/welcome.blt"), "old");
  EXPECT_TRUE(fp.commands.commands.empty());
}

}  // namespace
}  // namespace tolvane
