// SPDX-License-Identifier: MIT
#include "platform/files/host_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/file_fitness.h"
#include "platform/files/posix_host_files.h"
#include "platform/files/worker_threads.h"
#include "tests/support/host_disk.h"
#include "tests/support/test_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOLVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOLVANE_SANITIZED 1
#endif
#endif

namespace tolvane {
namespace {

TEST(HostFilesTest, ReadOnlyIsTheOwnersWriteBitAlone) {
  const struct {
    mode_t mode;
    bool readOnly;
  } cases[] = {
      {S_IFREG | 0644, false}, {S_IFREG | 0444, true},
      {S_IFREG | 0200, false}, {S_IFREG | 0577, true},
      {S_IFREG | 0000, true},  {S_IFDIR | 0755, false},
      {S_IFDIR | 0555, true},  {S_IFREG | 04755, false},
  };
  for (const auto& c : cases) {
    struct stat status {};
    status.st_mode = c.mode;
    EXPECT_EQ(IsReadOnly(status), c.readOnly) << std::oct << c.mode;
  }
}

TEST(HostFilesTest, CurrentHostDirectoryIsTheWorkingDirectory) {
  EXPECT_EQ(CurrentHostDirectory(), std::filesystem::current_path().string());
}

TEST(HostFilesTest, LstatEntriesFromTheDirectoryItself) {
  const TempDir temp("tolvane-lstat");
  const std::string& dir = temp.path();
  std::filesystem::create_directory(dir + "/sub");
  WriteHostFile(dir + "/a.ans", "12345");
  std::filesystem::create_symlink("a.ans", dir + "/link");
  const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  utimensat(AT_FDCWD, (dir + "/a.ans").c_str(), times, AT_SYMLINK_NOFOLLOW);

  PosixHostFiles host;
  std::vector<EntryStatus> statuses;
  // A name that is gone is reported and the rest still looked at; a failure
  // of another kind ends the answer there.
  host.LstatEntries(dir, {"a.ans", "gone", "link", "sub", "a.ans/x", "sub"},
                    &statuses);
  ASSERT_EQ(statuses.size(), 5u);
  EXPECT_EQ(statuses[0].result, 0);
  EXPECT_TRUE(S_ISREG(statuses[0].mode));
  EXPECT_EQ(statuses[0].size, 5);
  EXPECT_EQ(statuses[0].modified, 1700000000);
  EXPECT_EQ(statuses[1].result, -ENOENT);
  EXPECT_TRUE(S_ISLNK(statuses[2].mode));  // not followed
  EXPECT_TRUE(S_ISDIR(statuses[3].mode));
  EXPECT_EQ(statuses[4].result, -ENOTDIR);

  // Each answer is what Lstat of the joined path gives.
  struct stat status;
  ASSERT_EQ(host.Lstat(dir + "/a.ans", &status), 0);
  EXPECT_EQ(statuses[0].size, status.st_size);
  host.LstatEntries(dir + "/missing", {"a.ans"}, &statuses);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].result, -ENOENT);
  std::filesystem::remove_all(dir);
}

/// Runs the calling thread on at most `count` of the processors it may use
/// now, and gives the old affinity back when it ends.
class OnProcessors {
 public:
  explicit OnProcessors(int count) {
    sched_getaffinity(0, sizeof old_, &old_);
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &old_)) {
        CPU_SET(cpu, &fewer);
        ++taken;
      }
    }
    sched_setaffinity(0, sizeof fewer, &fewer);
  }
  ~OnProcessors() { sched_setaffinity(0, sizeof old_, &old_); }

 private:
  cpu_set_t old_;
};

TEST(HostFilesTest, StatusThreadsFollowTheProcessorsTheProcessMayUse) {
  const unsigned usable = UsableProcessors();
  ASSERT_GE(usable, 1u);
  EXPECT_EQ(StatusThreads(0), 1u);
  EXPECT_EQ(StatusThreads(255), 1u);
  EXPECT_EQ(StatusThreads(5461), std::min(usable, 6u));
  EXPECT_EQ(StatusThreads(300), std::min(usable, 2u));
  {
    OnProcessors one(1);
    EXPECT_EQ(UsableProcessors(), 1u);
    EXPECT_EQ(StatusThreads(5461), 1u);
  }
  if (usable >= 2) {
    OnProcessors two(2);
    EXPECT_EQ(UsableProcessors(), 2u);
    EXPECT_EQ(StatusThreads(5461), 2u);
  }
  EXPECT_EQ(UsableProcessors(), usable);
  // Given the processors, as a read that has asked for them once.
  EXPECT_EQ(StatusThreads(5461, 3), 3u);
  EXPECT_EQ(StatusThreads(5461, 20), 6u);
  EXPECT_EQ(StatusThreads(300, 20), 2u);
  EXPECT_EQ(StatusThreads(255, 20), 1u);
}

/// A temporary directory of many files, with a subdirectory and a symbolic
/// link among them, and a list of names to look up that holds names that are
/// gone.
class ManyEntriesTest : public testing::Test {
 protected:
  ManyEntriesTest() {
    for (int i = 0; i < 2000; ++i) {
      const std::string name = "s" + std::to_string(10000 + i) + ".ans";
      if (i % 97 == 5) {
        names_.push_back("gone" + std::to_string(i));
        continue;
      }
      WriteHostFile(dir_ + "/" + name, std::string(i % 50, 'x'));
      const timespec times[2] = {{1700000000 + i, 0}, {1700000000 + i, 0}};
      utimensat(AT_FDCWD, (dir_ + "/" + name).c_str(), times, 0);
      names_.push_back(name);
    }
    std::filesystem::create_directory(dir_ + "/sub");
    std::filesystem::create_symlink("s10000.ans", dir_ + "/link");
    names_.insert(names_.begin() + 1200, "link");
    names_.insert(names_.begin() + 1700, "sub");
  }

  /// What Lstat of each joined path gives, one after another, up to and
  /// including the first failure other than a name that is gone.
  std::vector<EntryStatus> OneAfterAnother(
      const std::vector<std::string_view>& names) {
    std::vector<EntryStatus> statuses;
    for (const std::string_view name : names) {
      struct stat status;
      const int rc = host_.Lstat(dir_ + "/" + std::string(name), &status);
      statuses.push_back(rc == 0 ? EntryStatus{0, status.st_mode,
                                               status.st_size, status.st_mtime}
                                 : EntryStatus{rc, 0, 0, 0});
      if (rc < 0 && rc != -ENOENT) break;
    }
    return statuses;
  }

  std::vector<std::string_view> Names() const {
    return {names_.begin(), names_.end()};
  }

  static void ExpectSame(const std::vector<EntryStatus>& got,
                         const std::vector<EntryStatus>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].result, expected[i].result);
      EXPECT_EQ(got[i].mode, expected[i].mode);
      EXPECT_EQ(got[i].size, expected[i].size);
      EXPECT_EQ(got[i].modified, expected[i].modified);
    }
  }

  PosixHostFiles host_;
  TempDir temp_{"tolvane-many"};
  const std::string dir_ = temp_.path();
  std::vector<std::string> names_;
};

TEST_F(ManyEntriesTest, SideBySideAnswersAsOneAfterAnother) {
  const std::vector<std::string_view> names = Names();
  const std::vector<EntryStatus> expected = OneAfterAnother(names);
  ASSERT_EQ(expected.size(), names.size());
  ASSERT_EQ(expected[1200].result, 0);
  ASSERT_TRUE(S_ISLNK(expected[1200].mode));
  ASSERT_EQ(expected[5].result, -ENOENT);
  for (const int processors : {8, 2, 1}) {
    SCOPED_TRACE(processors);
    OnProcessors on(processors);
    std::vector<EntryStatus> statuses;
    host_.LstatEntries(dir_, names, &statuses);
    ExpectSame(statuses, expected);
  }
}

TEST_F(ManyEntriesTest, FirstFailureEndsTheAnswersWhateverThreadMetIt) {
  // Failures in the middle and near the end: only the first one is
  // answered, and nothing after it, though later stretches were looked at.
  const std::string tooLong(300, 'n');
  names_[1900] = "s10001.ans/x";
  names_[1000] = tooLong;
  const std::vector<std::string_view> names = Names();
  const std::vector<EntryStatus> expected = OneAfterAnother(names);
  ASSERT_EQ(expected.size(), 1001u);
  ASSERT_EQ(expected.back().result, -ENAMETOOLONG);
  std::vector<EntryStatus> statuses;
  host_.LstatEntries(dir_, names, &statuses);
  ExpectSame(statuses, expected);

  // A failure in the first stretch, which the calling thread takes.
  names_[1000] = "s10002.ans";
  names_[10] = tooLong;
  host_.LstatEntries(dir_, Names(), &statuses);
  ExpectSame(statuses, OneAfterAnother(Names()));
  EXPECT_EQ(statuses.size(), 11u);
}

TEST_F(ManyEntriesTest, StartedAheadAnswersAsOneAfterAnotherInTheOrderAsked) {
  // Failures early in the names but late in the order asked, and the other
  // way round: the answers end at the first failure of the order asked.
  const std::string tooLong(300, 'n');
  names_[41] = "s10001.ans/x";
  names_[1951] = tooLong;
  const std::vector<std::string_view> names = Names();
  std::vector<uint32_t> backwards;  // every other name, last first
  for (std::size_t i = names.size(); i >= 2; i -= 2) {
    backwards.push_back(static_cast<uint32_t>(i - 1));
  }
  std::vector<uint32_t> skipping;  // a stride through them, no failures
  for (std::size_t i = 0; i < names.size(); ++i) {
    const uint32_t position = static_cast<uint32_t>(i * 7 % names.size());
    if (position != 41 && position != 1951) skipping.push_back(position);
  }
  for (const int processors : {8, 2, 1}) {
    OnProcessors on(processors);
    for (const auto* order : {&backwards, &skipping}) {
      SCOPED_TRACE(testing::Message()
                   << processors << " processors, order "
                   << (order == &backwards ? "back" : "skip"));
      std::vector<std::string_view> asked;
      for (const uint32_t position : *order) asked.push_back(names[position]);
      const std::vector<EntryStatus> expected = OneAfterAnother(asked);
      ASSERT_EQ(expected.size(), order == &backwards ? 26u : order->size());
      std::vector<EntryStatus> statuses;
      host_.StartLstatEntries(dir_, names)->Take(*order, &statuses);
      ExpectSame(statuses, expected);
    }
  }
  // Started and never taken: the threads end with it.
  host_.StartLstatEntries(dir_, names).reset();
}

TEST_F(ManyEntriesTest, ThreadsThatCannotStartLeaveTheWorkToTheCaller) {
#if defined(TOLVANE_SANITIZED)
  GTEST_SKIP() << "the sanitizer needs more address space";
#else
  if (StatusThreads(names_.size()) < 2) GTEST_SKIP() << "one processor";
  const std::vector<std::string_view> names = Names();
  const std::vector<EntryStatus> expected = OneAfterAnother(names);
  std::vector<EntryStatus> statuses;
  statuses.reserve(names.size() * 2);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Little more address space than the process has now: no room for the
    // stack of another thread, small as a worker's is.
    const long pages = std::atol(ReadHostFile("/proc/self/statm").c_str());
    const rlim_t limit =
        static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (160 << 10);
    const rlimit space{limit, limit};
    if (setrlimit(RLIMIT_AS, &space) != 0) _exit(2);
    host_.LstatEntries(dir_, names, &statuses);
    bool same = statuses.size() == expected.size();
    for (std::size_t i = 0; same && i < statuses.size(); ++i) {
      same = statuses[i].result == expected[i].result &&
             statuses[i].mode == expected[i].mode &&
             statuses[i].size == expected[i].size &&
             statuses[i].modified == expected[i].modified;
    }
    _exit(same ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

/// The names ReadDirectory gave and the status calls begun with them.
struct ReadWithStatuses {
  std::vector<std::string> names;
  std::unique_ptr<StatusesRead> statuses;
};

ReadWithStatuses ReadAlong(HostFiles& host, const std::string& dir) {
  ReadWithStatuses read;
  EXPECT_EQ(host.ReadDirectory(dir, &read.names, &read.statuses), 0);
  return read;
}

TEST_F(ManyEntriesTest, BegunWithTheReadAnswersAsOneAfterAnotherInAnyOrder) {
  std::vector<std::string> expectedNames;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    expectedNames.push_back(entry.path().filename().string());
  }
  std::sort(expectedNames.begin(), expectedNames.end());
  const std::string tooLong(300, 'n');
  for (const int processors : {8, 2, 1}) {
    OnProcessors on(processors);
    for (const bool middle : {false, true}) {
      SCOPED_TRACE(testing::Message() << processors << " processors, order "
                                      << (middle ? "middle" : "back"));
      ReadWithStatuses read = ReadAlong(host_, dir_);
      ASSERT_NE(read.statuses, nullptr);
      std::vector<std::string> sorted = read.names;
      std::sort(sorted.begin(), sorted.end());
      ASSERT_EQ(sorted, expectedNames);
      // The names read, then names the program added since: one gone, and
      // two whose status calls fail.
      std::vector<std::string_view> names(read.names.begin(), read.names.end());
      names.insert(names.end(), {"added-gone", "s10001.ans/x", tooLong});
      std::vector<uint32_t> order;
      if (middle) {  // a stride, the failure of the middle added in it
        for (std::size_t i = 0; i < names.size() - 3; i += 3) {
          order.push_back(static_cast<uint32_t>(i));
          if (i == 900)
            order.push_back(static_cast<uint32_t>(names.size() - 2));
        }
      } else {  // every other name, last first
        for (long i = static_cast<long>(names.size()) - 1; i >= 0; i -= 2) {
          order.push_back(static_cast<uint32_t>(i));
        }
      }
      std::vector<std::string_view> asked;
      for (const uint32_t position : order) asked.push_back(names[position]);
      const std::vector<EntryStatus> expected = OneAfterAnother(asked);
      ASSERT_LT(expected.size(), order.size());  // cut at a failure
      std::vector<EntryStatus> statuses;
      read.statuses->Start(names)->Take(order, &statuses);
      ExpectSame(statuses, expected);
    }
  }
  // Begun and never taken: the threads end with it.
  ReadAlong(host_, dir_).statuses.reset();
}

/// The threads the process has now.
int Threads() {
  const std::string status = ReadHostFile("/proc/self/status");
  const std::size_t at = status.find("Threads:");
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 8);
}

/// Waits until the process has no more threads than `threads`: the threads
/// of status calls begun with a read end once every name is looked up.
void WaitForThreads(int threads) {
  const auto limit =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Threads() > threads) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit);
    std::this_thread::yield();
  }
}

TEST_F(ManyEntriesTest, WhatTheProgramChangedSinceTheReadIsLookedUpAfresh) {
  const int threads = Threads();
  // Opened before the read, written after it through the descriptor.
  const int early = host_.Open(dir_ + "/s10002.ans", O_WRONLY | O_APPEND, 0);
  ASSERT_GE(early, 0);
  // A file with a second name, changed through the other name by another
  // program.
  ASSERT_EQ(::link((dir_ + "/s10003.ans").c_str(), (dir_ + "/twin").c_str()),
            0);
  WriteHostFile(dir_ + "/sub/inner", "");
  const timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
  utimensat(AT_FDCWD, (dir_ + "/sub").c_str(), old, 0);
  ReadWithStatuses read = ReadAlong(host_, dir_);
  ASSERT_NE(read.statuses, nullptr);
  // Every name looked up before any change: the answers of the read are
  // stale now for every name changed below.
  WaitForThreads(threads);

  ASSERT_EQ(host_.Write(early, "more", 4), 4);
  host_.Close(early);
  WriteHostFile(dir_ + "/twin", "through the other name");
  // Emptied in place, renamed away and back over another, removed.
  const int emptied = host_.Open(dir_ + "/s10004.ans", O_WRONLY | O_TRUNC, 0);
  ASSERT_GE(emptied, 0);
  host_.Close(emptied);
  ASSERT_EQ(host_.Rename(dir_ + "/s10006.ans", dir_ + "/s10007.ans"), 0);
  ASSERT_EQ(host_.Unlink(dir_ + "/s10008.ans"), 0);
  // Inside a subdirectory: the subdirectory changes too.
  ASSERT_EQ(host_.Unlink(dir_ + "/sub/inner"), 0);

  std::vector<std::string_view> names;
  for (const std::string& name : read.names) {
    if (name != "s10006.ans" && name != "s10008.ans") names.push_back(name);
  }
  std::vector<uint32_t> all(names.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i] = static_cast<uint32_t>(i);
  }
  std::vector<EntryStatus> statuses;
  read.statuses->Start(names)->Take(all, &statuses);
  ExpectSame(statuses, OneAfterAnother(names));
}

TEST(HostFilesTest, AHeldDirectorysFilesAreReachedFromTheDirectoryOpened) {
  // The run holds its working directory open; another program then moves
  // it away and puts a directory of its own, with a link, in its place.
  const TempDir temp("tolvane-held");
  const std::string dir = temp / "screens";
  std::filesystem::create_directory(dir);
  WriteHostFile(dir + "/a.ans", "screen");
  PosixHostFiles host;
  const int held = host.Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  ASSERT_GE(held, 0);
  std::filesystem::rename(dir, temp / "moved");
  std::filesystem::create_directory(dir);
  std::filesystem::create_symlink("/etc/passwd", dir + "/a.ans");

  struct stat status;
  ASSERT_EQ(host.Lstat(dir + "/a.ans", &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  const int made =
      host.Open(dir + "/b.ans", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  ASSERT_GE(made, 0);
  host.Close(made);
  EXPECT_TRUE(std::filesystem::exists(temp / "moved/b.ans"));
  ASSERT_EQ(host.Rename(dir + "/b.ans", dir + "/c.ans"), 0);
  ASSERT_EQ(host.Unlink(dir + "/a.ans"), 0);
  std::vector<std::string> names;
  ASSERT_EQ(host.ListDirectory(dir, &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"c.ans"});
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/a.ans"));

  // The directory stays held when the program lets its own descriptor go.
  host.Close(held);
  EXPECT_EQ(host.Lstat(dir + "/c.ans", &status), 0);
  EXPECT_EQ(PosixHostFiles().Lstat(dir + "/c.ans", &status), -ENOENT);
}

/// A walk to a directory follows a symbolic link on its way only when root
/// or the runner owns it, up to the kernel's limit of links, and leads
/// where the kernel's own walk would.
TEST(HostFilesTest, AWalkFollowsOnlyLinksRootOrTheRunnerOwns) {
  const TempDir temp("tolvane-walk");
  namespace fs = std::filesystem;
  fs::create_directories(temp / "real/sub");
  WriteHostFile(temp / "real/f", "x");
  fs::create_symlink("real", temp / "own");
  fs::create_symlink(temp / "real", temp / "absolute");
  fs::create_symlink("real/sub/../sub/..", temp / "up");
  fs::create_symlink("../../real", temp / "real/sub/back");
  fs::create_symlink("loop", temp / "loop");
  fs::create_symlink("nowhere", temp / "dangling");
  fs::create_symlink("real/f", temp / "file");
  // l0 -> l1 -> ... -> l40 -> real: from l1 on, 40 links; from l0, 41.
  for (int i = 0; i <= kMostLinksWalked; ++i) {
    fs::create_symlink(
        i == kMostLinksWalked ? "real" : "l" + std::to_string(i + 1),
        temp / ("l" + std::to_string(i)));
  }
  const bool root = geteuid() == 0;
  if (root) {
    // Links another account made, on the way or behind one the runner
    // made.
    fs::create_symlink("real", temp / "foreign");
    ASSERT_EQ(lchown((temp / "foreign").c_str(), 40001, 40001), 0);
    fs::create_symlink("foreign", temp / "own-to-foreign");
  }
  struct stat real;
  ASSERT_EQ(stat((temp / "real/f").c_str(), &real), 0);

  const struct {
    const char* path;
    int result;
  } kCases[] = {
      {"real", 0},           {"own", 0},
      {"absolute", 0},       {"up", 0},
      {"real/sub/back", 0},  {"l1", 0},
      {"l0", -ELOOP},        {"loop", -ELOOP},
      {"dangling", -ENOENT}, {"file", -ENOTDIR},
      {"missing", -ENOENT},  {"real/f/sub", -ENOTDIR},
      {"foreign", -EACCES},  {"own-to-foreign", -EACCES},
  };
  const int descriptors = OpenDescriptorCount();
  for (const auto& c : kCases) {
    if (!root && std::string(c.path).find("foreign") != std::string::npos) {
      continue;  // only root can make a link another account owns
    }
    SCOPED_TRACE(c.path);
    {
      PosixHostFiles host;
      struct stat status;
      ASSERT_EQ(host.Lstat(temp / c.path + "/f", &status), c.result);
      std::vector<std::string> names;
      EXPECT_EQ(host.ListDirectory(temp / c.path, &names), c.result);
      if (c.result == 0) {
        EXPECT_EQ(status.st_ino, real.st_ino);
        EXPECT_EQ(host.Access(temp / c.path, W_OK | X_OK), 0);
      }
    }
    // However the walk ended, the host leaves nothing open once it goes.
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
  }
  if (!root) std::cout << "links of another account not tried: not root\n";

  // A link that leads above the directory held that the walk begins from.
  PosixHostFiles host;
  std::vector<std::string> names;
  ASSERT_EQ(host.ListDirectory(temp / "real/sub", &names), 0);
  struct stat status;
  ASSERT_EQ(host.Lstat(temp / "real/sub/back/f", &status), 0);
  EXPECT_EQ(status.st_ino, real.st_ino);
}

/// A directory is held from its first use: a directory above it swapped
/// for a link afterwards (even one root made) leads no later call
/// elsewhere, and it can be read again from its start.
TEST(HostFilesTest, ADirectoryIsHeldFromItsFirstUse) {
  const TempDir temp("tolvane-first-use");
  namespace fs = std::filesystem;
  fs::create_directories(temp / "board/text");
  fs::create_directories(temp / "elsewhere/text");
  WriteHostFile(temp / "board/text/welcome.ans", "old");
  PosixHostFiles host;
  std::vector<std::string> names;
  ASSERT_EQ(host.ListDirectory(temp / "board/text", &names), 0);
  fs::rename(temp / "board", temp / "moved");
  fs::create_symlink("elsewhere", temp / "board");

  const int made = host.Open(temp / "board/text/new.ans",
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  ASSERT_GE(made, 0);
  host.Close(made);
  EXPECT_TRUE(fs::exists(temp / "moved/text/new.ans"));
  EXPECT_TRUE(fs::is_empty(temp / "elsewhere/text"));
  ASSERT_EQ(host.ListDirectory(temp / "board/text", &names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"new.ans", "welcome.ans"}));
  // A directory not used before is walked to as the path stands now.
  EXPECT_EQ(host.ListDirectory(temp / "board", &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"text"});
}

/// The directory a run starts in is held as the process is in it: its
/// files are reached from it, whatever its path names later.
TEST(HostFilesTest, TheWorkingDirectoryIsTheOneTheProcessIsIn) {
  const TempDir temp("tolvane-working");
  namespace fs = std::filesystem;
  fs::create_directories(temp / "srv/screens");
  fs::create_directories(temp / "private");
  const fs::path previous = fs::current_path();
  fs::current_path(temp / "srv/screens");
  PosixHostFiles host;
  const std::string dir = host.HoldWorkingDirectory();
  fs::current_path(previous);
  ASSERT_EQ(dir, temp / "srv/screens");
  struct stat before;
  ASSERT_EQ(host.Lstat(dir, &before), 0);

  fs::rename(temp / "srv", temp / "moved");
  fs::create_directories(temp / "srv");
  fs::create_symlink(temp / "private", temp / "srv/screens");
  const int made = host.Open(dir + "/tl.dat",
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  ASSERT_GE(made, 0);
  host.Close(made);
  EXPECT_TRUE(fs::exists(temp / "moved/screens/tl.dat"));
  EXPECT_TRUE(fs::is_empty(temp / "private"));
  struct stat now;
  ASSERT_EQ(host.Lstat(dir, &now), 0);
  EXPECT_EQ(now.st_ino, before.st_ino);
  EXPECT_TRUE(S_ISDIR(now.st_mode));
  uint64_t bytes = 0;
  EXPECT_EQ(host.FreeSpace(dir, &bytes), 0);
  EXPECT_EQ(host.Access(dir, W_OK | X_OK), 0);
}

/// TOLVANE_DIRECTORY is walked from the root as every directory is, and
/// the run works only when it reaches the very directory the process is
/// in, however that was entered.
TEST(HostFilesTest, TheNamedDirectoryMustBeTheWorkingDirectory) {
  const TempDir temp("tolvane-named");
  namespace fs = std::filesystem;
  fs::create_directories(temp / "real");
  fs::create_directories(temp / "other");
  fs::create_symlink("real", temp / "own");
  const bool root = geteuid() == 0;
  if (root) {
    fs::create_symlink("real", temp / "foreign");
    ASSERT_EQ(lchown((temp / "foreign").c_str(), 40001, 40001), 0);
  }
  const std::string at = temp.path();
  const struct {
    const char* name;
    std::string entered;               ///< the path the process enters
    std::optional<std::string> named;  ///< TOLVANE_DIRECTORY; unset if none
    bool swapped;  ///< the entered directory is renamed and a new one made
    std::string refusal;
  } kCases[] = {
      {"unset", at + "/other", std::nullopt, false, ""},
      {"the same directory", at + "/real", at + "/real", false, ""},
      {"the same by the runner's own link", at + "/real", at + "/own", false,
       ""},
      {"the same, slashes doubled", at + "/real", at + "//real/", false, ""},
      {"another directory", at + "/other", at + "/real", false,
       "TOLVANE_DIRECTORY \"" + at + "/real\" is not the working directory"},
      {"its path now leads to another", at + "/real", at + "/real", true,
       "TOLVANE_DIRECTORY \"" + at + "/real\" is not the working directory"},
      {"entered through another account's link", at + "/foreign",
       at + "/foreign", false,
       "TOLVANE_DIRECTORY \"" + at +
           "/foreign\" cannot be reached: Permission denied"},
      {"missing, a control byte in it", at + "/real", at + "/\x1b[2J", false,
       "TOLVANE_DIRECTORY \"" + at +
           "/\\x1B[2J\" cannot be reached: No such file or directory"},
      {"relative", at + "/real", "real", false,
       "TOLVANE_DIRECTORY \"real\" is not an absolute path"},
  };
  const fs::path previous = fs::current_path();
  for (const auto& c : kCases) {
    if (!root && c.entered.ends_with("foreign")) continue;
    SCOPED_TRACE(c.name);
    fs::current_path(c.entered);
    PosixHostFiles host;
    const std::string dir = host.HoldWorkingDirectory();
    fs::current_path(previous);
    ASSERT_FALSE(dir.empty());
    if (c.swapped) {
      fs::rename(temp / "real", temp / "moved");
      fs::create_directories(temp / "real");
    }
    EXPECT_EQ(
        WorkingDirectoryRefusal(host, c.named ? c.named->c_str() : nullptr),
        c.refusal);
    if (c.swapped) {
      fs::remove(temp / "real");
      fs::rename(temp / "moved", temp / "real");
    }
  }
  if (!root) std::cout << "another account's link not tried: not root\n";
}

TEST(HostFilesTest, ASmallDirectoryIsReadWithoutStatusCalls) {
  const TempDir temp("tolvane-small");
  for (int i = 0; i < 100; ++i) {
    WriteHostFile(temp / ("s" + std::to_string(i)), "");
  }
  PosixHostFiles host;
  std::vector<std::string> names;
  std::unique_ptr<StatusesRead> statuses;
  ASSERT_EQ(host.ReadDirectory(temp.path(), &names, &statuses), 0);
  EXPECT_EQ(names.size(), 100u);
  EXPECT_EQ(statuses, nullptr);
  EXPECT_EQ(host.ReadDirectory(temp / "missing", &names, &statuses), -ENOENT);
  EXPECT_EQ(host.ReadDirectory(temp / "s1", &names, &statuses), -ENOTDIR);
}

}  // namespace
}  // namespace tolvane
