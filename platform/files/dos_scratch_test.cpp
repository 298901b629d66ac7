// SPDX-License-Identifier: MIT
#include "platform/files/dos_scratch.h"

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

TEST_F(DosFilesTest, AnInstallFailingAtAnyCallLeavesNoScratch) {
  // The calls of a clean install are counted, then each fails in turn, with
  // the unnamed copy and with the named one of a file system that makes no
  // unnamed files. The target is whole, old or new; the old file is kept
  // while the target is old; no file is left open and no scratch file stays.
  for (const bool unnamed : {true, false}) {
    const std::string what = unnamed ? "install, unnamed" : "install, named";
    // A host and services of their own for each case: a rule that a case
    // did not reach does not carry over.
    auto attempt = [&](int nth, std::vector<FaultyHostFiles::Call>* calls) {
      Put("tmp.fil", "new screen");
      Put("welcome.blt", "old screen");
      FaultyHostFiles faulty;
      DosFiles services(faulty, dir);
      if (!unnamed) faulty.Fail(HostOp::kOpenUnnamed, EOPNOTSUPP);
      services.opening.OpenForReading(1, "TMP.FIL");
      const size_t before = faulty.Calls().size();
      faulty.FailCall(nth, EIO);
      const bool failed = ErrorNumberOf([&] {
                            services.replace.InstallCopy(
                                1, "WELCOME.BLT", "TMP.FIL", std::nullopt);
                          }) != 0;
      EXPECT_EQ(services.open.NextFreeFile(), 1) << "a file was left open";
      if (calls != nullptr) {
        calls->assign(faulty.Calls().begin() + static_cast<long>(before),
                      faulty.Calls().end());
      }
      return failed;
    };
    std::vector<FaultyHostFiles::Call> calls;
    EXPECT_FALSE(attempt(0, &calls)) << what;
    const bool linked = std::any_of(calls.begin(), calls.end(), [](auto& c) {
      return c.op == HostOp::kLink;
    });
    EXPECT_GT(calls.size(), 10u) << what;
    EXPECT_EQ(linked, unnamed) << what;
    int failures = 0;
    for (size_t nth = 1; nth <= calls.size(); ++nth) {
      const FaultyHostFiles::Call& call = calls[nth - 1];
      SCOPED_TRACE(what + ", call " + std::to_string(nth) + " of " +
                   std::to_string(calls.size()) + " (" + HostOpName(call.op) +
                   " " + call.path + ")");
      const bool failed = attempt(static_cast<int>(nth), nullptr);
      failures += failed ? 1 : 0;
      const std::string target = Get("welcome.blt");
      EXPECT_TRUE(target == "old screen" || target == "new screen") << target;
      if (target == "old screen") {
        EXPECT_EQ(Get("tmp.fil"), "new screen");
      }
      if (!failed) {
        EXPECT_EQ(target, "new screen");
      }
      EXPECT_FALSE(HoldsScratch(Names()));
    }
    std::cout << what << " copy: " << calls.size()
              << " calls, each failed in turn; " << failures
              << " of them fail it\n";
  }
}

TEST_F(DosFilesTest, AScratchNameAnotherRunHasTakenIsDrawnAgain) {
  Put("tmp.fil", "new screen");
  Put("welcome.blt", "old screen");
  host.Fail(HostOp::kLink, EEXIST);
  files.opening.OpenForReading(1, "TMP.FIL");
  files.replace.InstallCopy(1, "WELCOME.BLT", "TMP.FIL", std::nullopt);
  EXPECT_EQ(host.Count(HostOp::kLink), 2);
  EXPECT_EQ(Get("welcome.blt"), "new screen");
  EXPECT_EQ(Names(), std::vector<std::string>{"welcome.blt"});
}

TEST_F(DosFilesTest, ANamedCopyAnotherRunTookBeforeItsLockIsLeftToThatRun) {
  // Another run's sweep locked it between its making and its lock: that run
  // removes it, and this one makes another.
  Put("tmp.fil", "new screen");
  Put("welcome.blt", "old screen");
  host.Fail(HostOp::kOpenUnnamed, EOPNOTSUPP);
  host.Fail(HostOp::kLockShared, EWOULDBLOCK, 1, ".tolvane");
  files.opening.OpenForReading(1, "TMP.FIL");
  files.replace.InstallCopy(1, "WELCOME.BLT", "TMP.FIL", std::nullopt);
  EXPECT_EQ(Get("welcome.blt"), "new screen");
  std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(HoldsScratch(names));
  // Unheld now, it goes with the next install.
  Put("tmp.fil", "newer screen");
  files.names.ForgetNames();
  files.opening.OpenForReading(1, "TMP.FIL");
  files.replace.InstallCopy(1, "WELCOME.BLT", "TMP.FIL", std::nullopt);
  EXPECT_EQ(Names(), std::vector<std::string>{"welcome.blt"});
}

/// A host whose files' status changed two minutes ago when `aged`, whose
/// file system is of the kind `type` when not 0, and that cannot lock at
/// all when `lockless`.
class SweepHost : public FaultyHostFiles {
 public:
  bool aged = false;
  long type = 0;
  bool lockless = false;

  int Stat(int fd, struct stat* status) override {
    const int rc = FaultyHostFiles::Stat(fd, status);
    if (aged) status->st_ctim.tv_sec -= 120;
    return rc;
  }
  int Lstat(const std::string& path, struct stat* status) override {
    const int rc = FaultyHostFiles::Lstat(path, status);
    if (aged) status->st_ctim.tv_sec -= 120;
    return rc;
  }
  int FileSystemType(const std::string& path, long* kind) override {
    const int rc = FaultyHostFiles::FileSystemType(path, kind);
    if (type != 0) *kind = type;
    return rc;
  }
  int Lock(int fd) override {
    return lockless ? -EOPNOTSUPP : FaultyHostFiles::Lock(fd);
  }
};

TEST_F(DosFilesTest, EveryScratchCopyNoRunHoldsIsRemovedWhateverItsAge) {
  const std::vector<std::string> left = {".welcome.blt.tolvane",
                                         ".welcome.blt.0123456789ab.tolvane",
                                         ".welcome.blt.0123456789ac.tolvane~"};
  const std::vector<std::string> kept = {
      ".welcome.blt.00000000000f.tolvane",  // held by a run
      ".welcome.blt.xyz.tolvane",           // not a scratch name of ours
      ".other.blt.tolvane",                 // another target's
  };
  constexpr long kNfs = 0x6969;
  struct Case {
    const char* what;
    bool aged;
    long type;
    bool lockless;
    bool removed;
    int typeError = 0;  ///< how the file system's type cannot be told
  } const kCases[] = {
      {"fresh", false, 0, false, true},
      {"fresh, on a shared file system", false, kNfs, false, false},
      // A file system that cannot be told may be a shared one.
      {"fresh, on a file system of no known type", false, 0, false, false, EIO},
      {"old, on a shared file system", true, kNfs, false, true},
      {"fresh, without locks", false, 0, true, false},
      {"old, without locks", true, 0, true, true},
  };
  Put("outside", "not a copy");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const auto& name : left) Put(name, "left");
    for (const auto& name : kept) Put(name, "kept");
    fs::remove(Path(".welcome.blt.000000000001.tolvane"));
    fs::create_symlink(Path("outside"),
                       Path(".welcome.blt.000000000001.tolvane"));
    // A file linked in under a scratch name is no copy: never emptied.
    fs::remove(Path(".welcome.blt.000000000002.tolvane"));
    fs::create_hard_link(Path("outside"),
                         Path(".welcome.blt.000000000002.tolvane"));
    const int held = ::open(Path(kept[0]).c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_SH | LOCK_NB), 0);
    Put("tmp.fil", "new screen");
    Put("welcome.blt", "old screen");
    SweepHost sweeping;
    sweeping.aged = c.aged;
    sweeping.type = c.type;
    DosFiles local(sweeping, dir);
    local.opening.OpenForReading(1, "TMP.FIL");
    sweeping.lockless = c.lockless;
    if (c.typeError != 0) {
      sweeping.Fail(HostOp::kFileSystemType, c.typeError);
    }
    local.replace.InstallCopy(1, "WELCOME.BLT", "TMP.FIL", std::nullopt);
    ::close(held);
    for (const auto& name : left) EXPECT_EQ(Exists(name), !c.removed) << name;
    // Where nothing can lock, an old copy is taken for left behind even
    // while a run holds it.
    EXPECT_EQ(Exists(kept[0]), !(c.lockless && c.aged));
    for (size_t i = 1; i < kept.size(); ++i) EXPECT_TRUE(Exists(kept[i]));
    EXPECT_TRUE(fs::is_symlink(Path(".welcome.blt.000000000001.tolvane")));
    EXPECT_TRUE(Exists(".welcome.blt.000000000002.tolvane"));
    EXPECT_EQ(Get("outside"), "not a copy");
    EXPECT_EQ(Get("welcome.blt"), "new screen");
    if (!c.removed) continue;
    // A copy a run makes is moved aside under its lock, closed, and only
    // then removed: a run that made it and locks it late finds it gone, and
    // a file system that hides a file removed while open keeps nothing.
    const std::string copy = Path(left[1]);
    std::vector<std::string> steps;
    for (const FaultyHostFiles::Call& call : sweeping.Calls()) {
      if (call.path.find(copy) == 0) {
        steps.push_back(std::string(HostOpName(call.op)) + " " + call.path);
      }
    }
    ASSERT_GE(steps.size(), 4u);
    const std::vector<std::string> last(steps.end() - 3, steps.end());
    EXPECT_EQ(last, (std::vector<std::string>{
                        "rename " + copy + " -> " + copy + "~", "close " + copy,
                        "unlink " + copy + "~"}));
  }
}

/// A host on a file system shared between machines (NFS) on which a file
/// looks two minutes unchanged by its name, while its open descriptor shows
/// it changed just now: a run touched it between the look and the lock.
class TouchedMeanwhileHost : public FaultyHostFiles {
 public:
  int Lstat(const std::string& path, struct stat* status) override {
    const int rc = FaultyHostFiles::Lstat(path, status);
    status->st_ctim.tv_sec -= 120;
    return rc;
  }
  int FileSystemType(const std::string& path, long* type) override {
    const int rc = FaultyHostFiles::FileSystemType(path, type);
    *type = 0x6969;
    return rc;
  }
};

TEST_F(DosFilesTest, AScratchFileChangedBeforeItsLockWasTakenIsKept) {
  // Where its lock proves nothing, a copy goes only once it is old, by the
  // status of the file locked, not by that of its name.
  const std::string left = ".welcome.blt.0123456789ab.tolvane";
  Put(left, "being made");
  Put("tmp.fil", "new screen");
  Put("welcome.blt", "old screen");
  TouchedMeanwhileHost touched;
  DosFiles local(touched, dir);
  local.opening.OpenForReading(1, "TMP.FIL");
  local.replace.InstallCopy(1, "WELCOME.BLT", "TMP.FIL", std::nullopt);
  EXPECT_TRUE(Exists(left));
  EXPECT_EQ(Get("welcome.blt"), "new screen");
}

/// A host that, whenever an unnamed copy is given its scratch name, tries
/// the lock on it as another run's sweep would.
class LockProbingHost : public FaultyHostFiles {
 public:
  int Link(int fd, const std::string& path) override {
    const int rc = FaultyHostFiles::Link(fd, path);
    if (rc == 0) {
      const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      refused.push_back(flock(probe, LOCK_EX | LOCK_NB) != 0 &&
                        errno == EWOULDBLOCK);
      ::close(probe);
    }
    return rc;
  }
  std::vector<bool> refused;
};

TEST_F(DosFilesTest, AnUnnamedScratchCopyIsLockedOnceItHasAName) {
  Put("tmp.fil", "new screen");
  Put("welcome.blt", "old screen");
  LockProbingHost probing;
  DosFiles local(probing, dir);
  local.opening.OpenForReading(1, "TMP.FIL");
  local.replace.InstallCopy(1, "WELCOME.BLT", "TMP.FIL", std::nullopt);
  EXPECT_EQ(probing.refused, std::vector<bool>{true});
  EXPECT_EQ(Get("welcome.blt"), "new screen");
}

/// A host on which every scratch copy created under its name fails with
/// `error`.
class ScratchRefusingHost : public FaultyHostFiles {
 public:
  explicit ScratchRefusingHost(int error) : error_(error) {}
  int Open(const std::string& path, int flags, mode_t mode) override {
    if ((flags & O_CREAT) != 0 && path.ends_with(".tolvane")) {
      ++creates;
      return -error_;
    }
    return FaultyHostFiles::Open(path, flags, mode);
  }
  int creates = 0;

 private:
  int error_;
};

/// A host on which every unnamed copy's naming fails with `error`.
class LinkRefusingHost : public FaultyHostFiles {
 public:
  explicit LinkRefusingHost(int error) : error_(error) {}
  int Link(int, const std::string&) override {
    ++links;
    return -error_;
  }
  int links = 0;

 private:
  int error_;
};

TEST_F(DosFilesTest, OnlyAScratchNameAnotherRunHasTakenIsDrawnAgain) {
  // A name taken is drawn again, up to nine names in all; a refusal is
  // final at once. First the named copy of a file system that makes no
  // unnamed files.
  const struct {
    int error;
    int creates;
  } kCases[] = {{EEXIST, 9}, {EACCES, 1}, {ENOSPC, 1}, {EPERM, 1}};
  // Installs tmp.fil over welcome.blt through `refusing`: the install fails
  // as a name taken, and both files stay as they were.
  const auto install = [&](FaultyHostFiles& refusing) {
    Put("tmp.fil", "new screen");
    Put("welcome.blt", "old screen");
    DosFiles local(refusing, dir);
    local.opening.OpenForReading(1, "TMP.FIL");
    EXPECT_EQ(ErrorNumberOf([&] {
                local.replace.InstallCopy(1, "WELCOME.BLT", "TMP.FIL",
                                          std::nullopt);
              }),
              err::kFileAlreadyExists);
    EXPECT_EQ(Get("welcome.blt"), "old screen");
    EXPECT_EQ(Get("tmp.fil"), "new screen");
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    ScratchRefusingHost refusing(c.error);
    refusing.Fail(HostOp::kOpenUnnamed, EOPNOTSUPP);
    install(refusing);
    EXPECT_EQ(refusing.creates, c.creates);
  }
  // The unnamed copy's name the same way.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    LinkRefusingHost refusing(c.error);
    install(refusing);
    EXPECT_EQ(refusing.links, c.creates);
    EXPECT_FALSE(HoldsScratch(Names()));
  }
}

}  // namespace
}  // namespace tolvane
