// SPDX-License-Identifier: MIT
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/files/host_files.h"

namespace tolvane {

namespace {

/// After the limit, the wait is interrupted again this often, in case the
/// first interruption came just before the wait began.
constexpr std::chrono::milliseconds kLockWakeInterval{50};

void Wake(int) {}

timespec ToTimespec(std::chrono::nanoseconds span) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
  return {static_cast<time_t>(seconds.count()),
          static_cast<long>((span - seconds).count())};
}

/// The POSIX convention (-1 and errno) turned into this interface's (-errno).
int Result(int rc) { return rc < 0 ? -errno : rc; }
ssize_t Result(ssize_t rc) { return rc < 0 ? -errno : rc; }

/// Status calls of a listing go side by side from this many names on; below
/// it, starting threads costs more than it saves.
constexpr std::size_t kStatusesSideBySideFrom = 256;
/// No thread gets fewer names than this, and there are at most so many
/// threads: beyond them the directory's own lock is what everyone waits for.
constexpr std::size_t kLeastStatusesPerThread = 128;
constexpr unsigned kMostStatusThreads = 8;

/// Whether the answer for a name ends the answers: a failure other than a
/// name that is gone.
bool EndsTheAnswers(const EntryStatus& status) {
  return status.result < 0 && status.result != -ENOENT;
}

/// The status of `name` in the open directory `dirFd`; `buffer` holds the
/// name with its NUL, kept to spare an allocation per name.
EntryStatus StatusOf(int dirFd, std::string_view name, std::string& buffer) {
  buffer.assign(name);
  struct stat status;
  const int rc =
      Result(::fstatat(dirFd, buffer.c_str(), &status, AT_SYMLINK_NOFOLLOW));
  return rc == 0
             ? EntryStatus{0, status.st_mode, status.st_size, status.st_mtime}
             : EntryStatus{rc, 0, 0, 0};
}

/// Fills out[begin, end) with the status of each name, looked up from the
/// open directory `dirFd`, and stops after the first answer that ends them.
void StatusesFrom(int dirFd, const std::vector<std::string_view>& names,
                  std::size_t begin, std::size_t end, EntryStatus* out) {
  std::string name;
  for (std::size_t i = begin; i < end; ++i) {
    out[i] = StatusOf(dirFd, names[i], name);
    if (EndsTheAnswers(out[i])) return;
  }
}

/// Blocks every signal in the calling thread while it lives, so that the
/// threads it starts take none: signals stay with the program's own thread.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

/// Looks the names up on `threads` threads at once, each over one stretch
/// of them; the calling thread takes the first stretch, and any stretch
/// whose thread cannot be started. Every thread has ended when it returns.
void StatusesSideBySide(int dirFd, const std::vector<std::string_view>& names,
                        unsigned threads, std::vector<EntryStatus>* all) {
  const std::size_t count = names.size();
  all->assign(count, EntryStatus{});
  EntryStatus* out = all->data();
  auto begin = [&](unsigned part) { return count * part / threads; };
  std::vector<std::thread> started;
  std::vector<unsigned> leftOver;
  started.reserve(threads - 1);
  leftOver.reserve(threads - 1);
  {
    SignalsBlocked blocked;
    for (unsigned part = 1; part < threads; ++part) {
      try {
        started.emplace_back(StatusesFrom, dirFd, std::cref(names), begin(part),
                             begin(part + 1), out);
      } catch (const std::system_error&) {
        leftOver.push_back(part);
      } catch (const std::bad_alloc&) {
        leftOver.push_back(part);
      }
    }
  }
  StatusesFrom(dirFd, names, 0, begin(1), out);
  for (const unsigned part : leftOver) {
    StatusesFrom(dirFd, names, begin(part), begin(part + 1), out);
  }
  for (std::thread& thread : started) thread.join();
}

/// Nothing looked up ahead: Take hands the names, in the order wanted, to
/// the host's LstatEntries.
class StatusesOnTake : public PendingStatuses {
 public:
  StatusesOnTake(HostFiles& host, const std::string& dir,
                 const std::vector<std::string_view>& names)
      : host_(host), dir_(dir), names_(names) {}
  void Take(const std::vector<uint32_t>& positions,
            std::vector<EntryStatus>* statuses) override {
    std::vector<std::string_view> ordered;
    ordered.reserve(positions.size());
    for (const uint32_t position : positions) {
      ordered.push_back(names_[position]);
    }
    host_.LstatEntries(dir_, ordered, statuses);
  }

 private:
  HostFiles& host_;
  const std::string dir_;
  const std::vector<std::string_view>& names_;
};

/// Names a thread claims at a time: small enough that the threads end
/// together, large enough that claiming costs nothing.
constexpr std::size_t kStatusesPerClaim = 64;

/// The status of every name, looked up by threads started at once while the
/// caller goes on; the caller joins them when it takes the answers. Which
/// names the listing shows and in what order is not known yet, so every
/// name is looked up, each into its own place, and the answers are cut in
/// the order wanted only when taken.
class StatusesAhead : public PendingStatuses {
 public:
  StatusesAhead(int dirFd, const std::vector<std::string_view>& names,
                unsigned workers)
      : dirFd_(dirFd), names_(names), all_(names.size()) {
    SignalsBlocked blocked;
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
      // A thread that cannot be started leaves its share to the others.
      try {
        workers_.emplace_back(&StatusesAhead::Work, this);
      } catch (const std::system_error&) {
        break;
      } catch (const std::bad_alloc&) {
        break;
      }
    }
  }
  ~StatusesAhead() override {
    // Answers never taken: the threads stop after the names they hold.
    next_.store(names_.size());
    EndWorkers();
    ::close(dirFd_);
  }
  StatusesAhead(const StatusesAhead&) = delete;
  StatusesAhead& operator=(const StatusesAhead&) = delete;

  void Take(const std::vector<uint32_t>& positions,
            std::vector<EntryStatus>* statuses) override {
    Work();
    EndWorkers();
    statuses->clear();
    statuses->reserve(positions.size());
    for (const uint32_t position : positions) {
      statuses->push_back(all_[position]);
      if (EndsTheAnswers(statuses->back())) break;
    }
  }

 private:
  /// Claims stretches of names and looks them up until none is left.
  void Work() {
    std::string buffer;
    const std::size_t count = names_.size();
    for (;;) {
      const std::size_t begin = next_.fetch_add(kStatusesPerClaim);
      if (begin >= count) return;
      const std::size_t end = std::min(count, begin + kStatusesPerClaim);
      for (std::size_t i = begin; i < end; ++i) {
        all_[i] = StatusOf(dirFd_, names_[i], buffer);
      }
    }
  }
  void EndWorkers() {
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

  const int dirFd_;
  const std::vector<std::string_view>& names_;
  std::vector<EntryStatus> all_;
  std::atomic<std::size_t> next_{0};
  std::vector<std::thread> workers_;
};

}  // namespace

std::unique_ptr<PendingStatuses> HostFiles::StartLstatEntries(
    const std::string& dir, const std::vector<std::string_view>& names) {
  return std::make_unique<StatusesOnTake>(*this, dir, names);
}

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned StatusThreads(std::size_t names) {
  if (names < kStatusesSideBySideFrom) return 1;
  const std::size_t byNames = names / kLeastStatusesPerThread;
  return static_cast<unsigned>(
      std::min<std::size_t>({UsableProcessors(), kMostStatusThreads, byNames}));
}

bool IsReadOnly(const struct stat& status) {
  return (status.st_mode & S_IWUSR) == 0;
}

bool IsUnreadable(const struct stat& status) {
  return (status.st_mode & S_IRUSR) == 0;
}

std::string CurrentHostDirectory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

int PosixHostFiles::Open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return Result(fd);
}

int PosixHostFiles::OpenUnnamed(const std::string& dir, int flags,
                                mode_t mode) {
  return Open(dir, O_TMPFILE | flags, mode);
}

int PosixHostFiles::Link(int fd, const std::string& path) {
  // The descriptor's own entry in /proc names the file; without /proc, an
  // empty path names the descriptor itself where the runner may do that.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int rc = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(),
                          AT_SYMLINK_FOLLOW);
  if (rc == 0 || errno != ENOENT) return Result(rc);
  return Result(::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH));
}

ssize_t PosixHostFiles::Read(int fd, void* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return Result(n);
}

ssize_t PosixHostFiles::Write(int fd, const void* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::write(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return Result(n);
}

// close is not retried on EINTR: on Linux the descriptor is gone either way.
int PosixHostFiles::Close(int fd) { return Result(::close(fd)); }

int PosixHostFiles::Sync(int fd) { return Result(::fsync(fd)); }

int PosixHostFiles::Stat(int fd, struct stat* status) {
  return Result(::fstat(fd, status));
}

int PosixHostFiles::Lstat(const std::string& path, struct stat* status) {
  return Result(::lstat(path.c_str(), status));
}

namespace {

/// flock without waiting, taken again when a signal interrupts it.
int FlockNow(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation | LOCK_NB);
  } while (rc < 0 && errno == EINTR);
  return Result(rc);
}

}  // namespace

int PosixHostFiles::Lock(int fd) { return FlockNow(fd, LOCK_EX); }

int PosixHostFiles::LockShared(int fd) { return FlockNow(fd, LOCK_SH); }

// A blocking flock, interrupted by a timer signal aimed at this thread when
// the limit is reached: the wait costs nothing while it lasts, and other
// threads and signal handlers are left alone.
int PosixHostFiles::LockWait(int fd, std::chrono::milliseconds limit) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK) return -errno;

  struct sigaction wake {
  }, previousAction{};
  wake.sa_handler = Wake;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = 0;  // no SA_RESTART: the signal must end the wait
  if (::sigaction(SIGALRM, &wake, &previousAction) != 0) return -errno;
  sigset_t alarm, previousMask;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ::pthread_sigmask(SIG_UNBLOCK, &alarm, &previousMask);

  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGALRM;
  event._sigev_un._tid = ::gettid();
  timer_t timer;
  int result = 0;
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
    result = -errno;
  } else {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    itimerspec when{};
    when.it_value = ToTimespec(limit.count() > 0 ? limit : kLockWakeInterval);
    when.it_interval = ToTimespec(kLockWakeInterval);
    ::timer_settime(timer, 0, &when, nullptr);
    for (;;) {
      if (::flock(fd, LOCK_EX) == 0) break;
      if (errno != EINTR) {
        result = -errno;
        break;
      }
      // Another signal may have ended the wait early: wait on.
      if (std::chrono::steady_clock::now() >= deadline) {
        result = -EWOULDBLOCK;
        break;
      }
    }
    ::timer_delete(timer);
  }
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  ::sigaction(SIGALRM, &previousAction, nullptr);
  return result;
}

int PosixHostFiles::Truncate(int fd) { return Result(::ftruncate(fd, 0)); }

int PosixHostFiles::Unlink(const std::string& path) {
  return Result(::unlink(path.c_str()));
}

int PosixHostFiles::Rename(const std::string& from, const std::string& to) {
  return Result(::rename(from.c_str(), to.c_str()));
}

int PosixHostFiles::ListDirectory(const std::string& path,
                                  std::vector<std::string>* names) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return -errno;
  names->clear();
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  return error != 0 ? -error : 0;
}

void PosixHostFiles::LstatEntries(const std::string& dir,
                                  const std::vector<std::string_view>& names,
                                  std::vector<EntryStatus>* statuses) {
  statuses->clear();
  // Each name is found from the directory itself, not by walking the whole
  // path again: for a listing of thousands that is a good part of the cost.
  const int dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    statuses->reserve(names.size());
    std::string path = dir.ends_with('/') ? dir : dir + "/";
    const std::size_t stem = path.size();
    for (const std::string_view name : names) {
      path.resize(stem);
      path.append(name);
      struct stat status;
      const int rc = Lstat(path, &status);
      statuses->push_back(rc == 0 ? EntryStatus{0, status.st_mode,
                                                status.st_size, status.st_mtime}
                                  : EntryStatus{rc, 0, 0, 0});
      if (EndsTheAnswers(statuses->back())) break;
    }
    return;
  }
  const unsigned threads = StatusThreads(names.size());
  if (threads <= 1) {
    statuses->resize(names.size());
    StatusesFrom(dirFd, names, 0, names.size(), statuses->data());
  } else {
    StatusesSideBySide(dirFd, names, threads, statuses);
  }
  ::close(dirFd);
  // The answers in name order, up to and including the first that ends
  // them: what one call after another would have given. A stretch after
  // that one may have been looked at; it is not answered.
  const auto end =
      std::find_if(statuses->begin(), statuses->end(), EndsTheAnswers);
  if (end != statuses->end()) statuses->erase(end + 1, statuses->end());
}

std::unique_ptr<PendingStatuses> PosixHostFiles::StartLstatEntries(
    const std::string& dir, const std::vector<std::string_view>& names) {
  // With one thread beside the caller, the head start bought nothing when
  // measured, and looking the names up in no order cost a little more than
  // in the listing's: there they wait for LstatEntries, as with one.
  const unsigned threads = StatusThreads(names.size());
  if (threads <= 2) return HostFiles::StartLstatEntries(dir, names);
  const int dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return HostFiles::StartLstatEntries(dir, names);
  // The caller is one of the threads, once it takes the answers.
  return std::make_unique<StatusesAhead>(dirFd, names, threads - 1);
}

int PosixHostFiles::SetTimes(int fd, const struct timespec times[2]) {
  return Result(::futimens(fd, times));
}

int PosixHostFiles::Chmod(int fd, mode_t mode) {
  return Result(::fchmod(fd, mode));
}

int PosixHostFiles::Chown(int fd, uid_t owner, gid_t group) {
  return Result(::fchown(fd, owner, group));
}

int PosixHostFiles::FreeSpace(const std::string& path, uint64_t* bytes) {
  struct statvfs volume {};
  if (::statvfs(path.c_str(), &volume) < 0) return -errno;
  *bytes = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
  return 0;
}

int PosixHostFiles::Access(const std::string& path, int mode) {
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) < 0 ? -errno : 0;
}

}  // namespace tolvane
