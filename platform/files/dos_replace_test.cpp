// SPDX-License-Identifier: MIT
#include "platform/files/dos_replace.h"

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

// Mode 0606 is one that no ordinary umask leaves on a newly made file, so finding it after the
// close shows that it was carried over from the file replaced. The second half makes the target
// read-only to take the refusal path.
TEST_F(DosFilesTest, TheFileThatReplacesTheStateKeepsItsOwnerAndMode) {
  Put("tl.dat", "1\r\n3\r\n");
  chmod(Path("tl.dat").c_str(), 0606);
  files.opening.OpenForWriting(1, "TOLVANE.TMP");
  files.io.WriteLine(1, "2");
  files.replace.CloseReplacing(1, "TL.DAT");
  EXPECT_EQ(Get("tl.dat"), "2\r\n");
  EXPECT_EQ(StandingOf(Path("tl.dat")).mode, 0606u);
  EXPECT_FALSE(Exists("tolvane.tmp"));
  // What cannot be replaced leaves the file written under its own name.
  PutReadOnly("tl.dat", "1\r\n3\r\n");
  // Number 1 and the name are both free again: the first replace closed the one and renamed the
  // other away.
  files.opening.OpenForWriting(1, "TOLVANE.TMP");
  files.io.WriteLine(1, "2");
  EXPECT_EQ(ErrorNumberOf([&] { files.replace.CloseReplacing(1, "TL.DAT"); }),
            err::kPathFileAccessError);
  EXPECT_EQ(Get("tolvane.tmp"), "2\r\n");
  EXPECT_EQ(Get("tl.dat"), "1\r\n3\r\n");
  // The refused replace still closed the file, so its number can be given out again.
  EXPECT_EQ(files.open.NextFreeFile(), 1);
}

TEST_F(DosFilesTest, AnInstallPutsEachStepOnTheDiskInTurn) {
  Put("b.ans", "new screen");
  Put("welcome.blt", "old screen");
  files.opening.OpenForReading(1, "B.ANS");
  // Taken after the open, so that the steps gathered below belong to the install alone.
  const size_t before = host.Calls().size();
  files.replace.InstallCopy(1, "WELCOME.BLT", "B.ANS", std::nullopt);

  std::vector<std::string> steps;
  std::string scratch;
  const auto& calls = host.Calls();
  for (size_t i = before; i < calls.size(); ++i) {
    const HostOp op = calls[i].op;
    // Calls that move bytes or give modes and times are left out: what counts here is the order of
    // flushes and name changes.
    if (op == HostOp::kSync || op == HostOp::kRename || op == HostOp::kUnlink ||
        op == HostOp::kLink) {
      steps.push_back(std::string(HostOpName(op)) + " " + calls[i].path);
    }
    // The suffix is drawn at random, so the name is learned from the linkat call and then used to
    // build the expected steps.
    if (op == HostOp::kLink) scratch = calls[i].path;
  }
  // A scratch name of this replace's own, made beside the target.
  EXPECT_TRUE(std::regex_match(
      scratch, std::regex(Path(R"(\.welcome\.blt\.[0-9a-f]{12}\.tolvane)"))))
      << scratch;
  // The whole copy is flushed beside the target while it has no name (its
  // calls go by its directory), named, and renamed over the target; the
  // directory that now holds it is flushed before the old name goes, so a
  // cut never leaves the screen under neither name. Both names lie in one
  // directory here: it is flushed once.
  const std::vector<std::string> expected = {
      "fsync " + dir,
      "linkat " + scratch,
      "rename " + scratch + " -> " + Path("welcome.blt"),
      "fsync " + dir,
      "unlink " + Path("b.ans"),
  };
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(Get("welcome.blt"), "new screen");
  EXPECT_FALSE(Exists("b.ans"));
}

TEST_F(DosFilesTest, InstallCopyKeepsTheBoardsOwnerGroupAndModeButNoSetIdBit) {
  // Giving a file to another account takes root, so owners are set and compared only then; the
  // modes are checked under any account.
  const bool root = geteuid() == 0;
  struct Row {
    const char* what;
    enum { kExisting, kEmptied, kNew } target;
    uid_t uid;
    gid_t gid;
    mode_t mode;  ///< the target's, or a new target's screen's
    // In each row this is `mode` with the set-id and sticky bits masked off: 06755 gives 0755, and
    // 01644 gives 0644.
    mode_t expected;
  } const kRows[] = {
      {"another owner and group", Row::kExisting, 1234, 2345, 0664, 0664},
      {"only another group", Row::kExisting, 0, 2345, 0640, 0640},
      {"set-id bits", Row::kExisting, 1234, 2345, 06755, 0755},
      {"sticky bit", Row::kExisting, 0, 0, 01644, 0644},
      {"removed empty by the probe", Row::kEmptied, 4242, 4343, 0664, 0664},
      {"removed empty, set-id", Row::kEmptied, 1234, 2345, 06775, 0775},
      {"new, from a set-id screen", Row::kNew, 0, 0, 06755, 0755},
      {"new, from a 0644 screen", Row::kNew, 0, 0, 0644, 0644},
  };
  // Both ways of making the copy are run: filled without a name and then linked, or created under
  // its scratch name from the start.
  for (const bool unnamed : {true, false}) {
    for (const Row& row : kRows) {
      SCOPED_TRACE(std::string(row.what) + (unnamed ? ", unnamed" : ", named"));
      Put("b.ans", "new screen");
      Put("tmp.fil", "new screen");
      fs::remove(Path("welcome.blt"));
      std::optional<struct stat> emptied;
      if (row.target == Row::kNew) {
        // The mode goes on the screen and not on TMP.FIL, the file copied, so an install that took
        // the source's mode would be caught.
        ASSERT_EQ(chmod(Path("b.ans").c_str(), row.mode), 0);
      } else {
        Put("welcome.blt", row.target == Row::kExisting ? "old screen" : "");
        if (root) {
          ASSERT_EQ(chown(Path("welcome.blt").c_str(), row.uid, row.gid), 0);
        }
        // Set after the chown, since Linux clears the set-id bits of an executable file when its
        // owner changes; the other order would lose the 06000 of the set-id rows.
        ASSERT_EQ(chmod(Path("welcome.blt").c_str(), row.mode), 0);
        if (row.target == Row::kEmptied) {
          emptied.emplace();
          // Read before the removal: from then on this status is the one record of the owner and
          // mode the copy has to take.
          ASSERT_EQ(lstat(Path("welcome.blt").c_str(), &*emptied), 0);
          fs::remove(Path("welcome.blt"));
        }
      }
      // The files were made and removed without going through `files`, so names it read in an
      // earlier round may no longer hold.
      files.names.ForgetNames();
      // EOPNOTSUPP is one of the errors on which CopyBeside turns to CopyBesideNamed.
      if (!unnamed) host.Fail(HostOp::kOpenUnnamed, EOPNOTSUPP);
      files.opening.OpenForReading(1, "TMP.FIL");
      files.replace.InstallCopy(1, "WELCOME.BLT", "B.ANS", emptied);
      struct stat status {};
      ASSERT_EQ(lstat(Path("welcome.blt").c_str(), &status), 0);
      EXPECT_TRUE(S_ISREG(status.st_mode));
      EXPECT_EQ(Get("welcome.blt"), "new screen");
      // The mask keeps the set-id and sticky bits in the comparison, so one that slipped through
      // fails the row.
      EXPECT_EQ(status.st_mode & 07777, row.expected);
      if (root) {
        // The new rows hold 0 here, which is the runner's own number when this branch is taken.
        EXPECT_EQ(status.st_uid, row.uid);
        EXPECT_EQ(status.st_gid, row.gid);
      }
      EXPECT_FALSE(Exists("tmp.fil"));
      EXPECT_FALSE(HoldsScratch(Names()));
      EXPECT_EQ(files.open.NextFreeFile(), 1);
    }
  }
}

TEST_F(DosFilesTest, InstallCopyByARunnerThatMayNotGiveTheFileAway) {
  // Not root, another owner: the copy is the runner's, with the board's
  // permission bits.
  Put("tmp.fil", "new screen");
  Put("welcome.blt", "old screen");
  if (geteuid() == 0) {
    ASSERT_EQ(chown(Path("welcome.blt").c_str(), 1234, 2345), 0);
  }
  chmod(Path("welcome.blt").c_str(), 0664);
  // Two refusals, so that a second try at giving the file away, should one follow the first, is
  // refused as well.
  for (int i = 0; i < 2; ++i) host.Fail(HostOp::kChown, EPERM);
  files.opening.OpenForReading(1, "TMP.FIL");
  files.replace.InstallCopy(1, "WELCOME.BLT", "B.ANS", std::nullopt);
  struct stat status {};
  ASSERT_EQ(lstat(Path("welcome.blt").c_str(), &status), 0);
  EXPECT_EQ(Get("welcome.blt"), "new screen");
  EXPECT_EQ(status.st_mode & 07777, 0664u);
  // A copy that cannot be given away stays with the account that created it, even where the target
  // belonged to 1234.
  EXPECT_EQ(status.st_uid, geteuid());
}

/// A host on which another user puts a symbolic link to `sentinel` in the
/// place of `name`, once armed, before every call the program makes: a
/// racer that the directory's events wake at each step.
class SwappingHost : public FaultyHostFiles {
 public:
  SwappingHost(std::string name, std::string sentinel)
      : name_(std::move(name)), sentinel_(std::move(sentinel)) {}
  // Off at first, so that a test can open the real file before its name starts to change.
  bool armed = false;
  int swaps = 0;

  int Open(const std::string& path, int flags, mode_t mode) override {
    Swap();
    return FaultyHostFiles::Open(path, flags, mode);
  }
  int OpenUnnamed(const std::string& dir, int flags, mode_t mode) override {
    Swap();
    return FaultyHostFiles::OpenUnnamed(dir, flags, mode);
  }
  int Link(int fd, const std::string& path) override {
    Swap();
    return FaultyHostFiles::Link(fd, path);
  }
  ssize_t Read(int fd, void* buffer, size_t size) override {
    Swap();
    return FaultyHostFiles::Read(fd, buffer, size);
  }
  int Stat(int fd, struct stat* status) override {
    Swap();
    return FaultyHostFiles::Stat(fd, status);
  }
  int Lstat(const std::string& path, struct stat* status) override {
    Swap();
    return FaultyHostFiles::Lstat(path, status);
  }
  int Chmod(int fd, mode_t mode) override {
    Swap();
    return FaultyHostFiles::Chmod(fd, mode);
  }
  int SetTimes(int fd, const struct timespec times[2]) override {
    Swap();
    return FaultyHostFiles::SetTimes(fd, times);
  }
  int Sync(int fd) override {
    Swap();
    return FaultyHostFiles::Sync(fd);
  }
  // The swap comes just before the rename, so an install that renamed the source by name would put
  // the link in the target's place.
  int Rename(const std::string& from, const std::string& to) override {
    Swap();
    return FaultyHostFiles::Rename(from, to);
  }
  int Unlink(const std::string& path) override {
    Swap();
    return FaultyHostFiles::Unlink(path);
  }

 private:
  // Uses the system calls directly, so the swap neither goes through this host again nor uses up a
  // failure set on it. A name that is already a link is left alone, and `swaps` counts just the
  // links really put there.
  void Swap() {
    struct stat status {};
    if (!armed ||
        (::lstat(name_.c_str(), &status) == 0 && S_ISLNK(status.st_mode))) {
      return;
    }
    // symlink cannot replace a name that exists, so the link is made under a second name and
    // renamed over the first in one step.
    const std::string link = name_ + ".racer";
    ::unlink(link.c_str());
    if (::symlink(sentinel_.c_str(), link.c_str()) == 0 &&
        ::rename(link.c_str(), name_.c_str()) == 0) {
      ++swaps;
    }
  }

  std::string name_;
  std::string sentinel_;
};

TEST_F(DosFilesTest, TheInstalledFileIsTheCheckedCopyWhateverTakesItsName) {
  fs::create_directory(Path("outside"));
  Put("outside/sentinel", "not for the board");
  // The target gets a directory of its own, so that the listing below shows what the install left
  // there without the racer's files.
  fs::create_directory(Path("bbs"));
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    Put("tmp.fil", "new screen");
    Put("bbs/welcome.blt", "old screen");
    SwappingHost racer(Path("tmp.fil"), Path("outside/sentinel"));
    DosFiles local(racer, dir);
    if (!unnamed) racer.Fail(HostOp::kOpenUnnamed, EOPNOTSUPP);
    local.opening.OpenForReading(1, "TMP.FIL");
    // From here on the descriptor of number 1 still holds "new screen", while the name TMP.FIL
    // leads to the sentinel.
    racer.armed = true;
    local.replace.InstallCopy(1, "BBS\\WELCOME.BLT", "B.ANS", std::nullopt);
    // Without a swap the checks below would pass and prove nothing.
    EXPECT_GT(racer.swaps, 0);
    struct stat status {};
    // lstat does not follow links: a link in the target's place would show as one, and not as the
    // regular file it points to.
    ASSERT_EQ(lstat(Path("bbs/welcome.blt").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(Get("bbs/welcome.blt"), "new screen");
    EXPECT_EQ(Get("outside/sentinel"), "not for the board");
    EXPECT_EQ(Names("bbs"), std::vector<std::string>{"welcome.blt"});
    // The name may still be the racer's link. Removing it takes away the link itself; left there,
    // the next round's Put could write through it into the sentinel.
    fs::remove(Path("tmp.fil"));
  }
}

// FillCopy gives the mode after the bytes are copied but before the flush and the rename, so a
// failure there must leave the target untouched.
TEST_F(DosFilesTest, AnInstallThatCannotGiveTheModeKeepsTheOldFile) {
  Put("tmp.fil", "new screen");
  Put("welcome.blt", "old screen");
  // The mode given to the copy beside the target.
  host.Fail(HostOp::kChmod, EIO);
  files.opening.OpenForReading(1, "TMP.FIL");
  try {
    files.replace.InstallCopy(1, "WELCOME.BLT", "TMP.FIL", std::nullopt);
    ADD_FAILURE() << "nothing raised";
  } catch (const RunTimeError& error) {
    // The cause is checked so that an error from some other step does not pass for the one set up
    // here.
    EXPECT_NE(error.cause().find("giving the mode of"), std::string::npos)
        << error.cause();
  }
  EXPECT_EQ(Get("welcome.blt"), "old screen");
  // An unnamed copy vanishes when its descriptor is closed, and CopyBesideNamed unlinks its
  // scratch file before it raises the error again, so neither way leaves a name behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().find(".tolvane"),
              std::string::npos)
        << "a scratch file was left";
  }
}

}  // namespace
}  // namespace tolvane
