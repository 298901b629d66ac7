// SPDX-License-Identifier: MIT
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/files/host_files.h"
#include "platform/files/worker_threads.h"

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

/// Whether the answer for a name ends the answers: a failure other than a
/// name that is gone.
bool EndsTheAnswers(const EntryStatus& status) {
  return status.result < 0 && status.result != -ENOENT;
}

/// The status of `name` in the open directory `dirFd`; `buffer` holds the
/// name with its NUL, kept to spare an allocation per name.
EntryStatus StatusOf(int dirFd, std::string_view name,
                     std::string& buffer) noexcept {
  // The workers call this: a name that finds no memory for its copy is a
  // failure of that name (7 to the listing), never a throw in a thread.
  try {
    buffer.assign(name);
  } catch (const std::exception&) {
    return EntryStatus{-ENOMEM, 0, 0, 0};
  }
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
                  std::size_t begin, std::size_t end,
                  EntryStatus* out) noexcept {
  std::string name;
  for (std::size_t i = begin; i < end; ++i) {
    out[i] = StatusOf(dirFd, names[i], name);
    if (EndsTheAnswers(out[i])) return;
  }
}

/// Names a thread claims at a time: small enough that the threads end
/// together, large enough that claiming costs nothing.
constexpr std::size_t kStatusesPerClaim = 64;

/// How the status calls of a listing are shared among threads: each claims
/// the next stretch of names, looks each up into its own place, and claims
/// again until none is left.
class ClaimedStatuses {
 public:
  /// Whether claims end at the first answer that ends the answers (the
  /// names are wanted in the order held), or go on to the last name (the
  /// order wanted is not known yet).
  enum class Ending { kAtTheFirstFailure, kAtTheLastName };

  ClaimedStatuses(int dirFd, const std::vector<std::string_view>& names,
                  EntryStatus* out, Ending ending)
      : dirFd_(dirFd), names_(names), out_(out), ending_(ending) {}

  /// Claims stretches of names and looks them up until none is left. Every
  /// name before the first answer that ends them is answered once every
  /// thread has returned: claims are handed out in order, and each stretch
  /// is finished by the thread that claimed it.
  void Work() noexcept {
    std::string buffer;
    const std::size_t count = names_.size();
    for (;;) {
      if (ended_.test(std::memory_order_relaxed)) return;
      const std::size_t begin = next_.fetch_add(kStatusesPerClaim);
      if (begin >= count) return;
      const std::size_t end = std::min(count, begin + kStatusesPerClaim);
      for (std::size_t i = begin; i < end; ++i) {
        out_[i] = StatusOf(dirFd_, names_[i], buffer);
        if (ending_ == Ending::kAtTheFirstFailure && EndsTheAnswers(out_[i])) {
          ended_.test_and_set(std::memory_order_relaxed);
          break;
        }
      }
    }
  }
  /// No more claims: the threads stop after the names they hold.
  void Stop() { ended_.test_and_set(std::memory_order_relaxed); }

 private:
  const int dirFd_;
  const std::vector<std::string_view>& names_;
  EntryStatus* const out_;
  const Ending ending_;
  std::atomic<std::size_t> next_{0};
  std::atomic_flag ended_;
};

/// Looks the names up on `threads` threads at once, the calling thread one
/// of them. Every thread has ended when it returns.
void StatusesSideBySide(int dirFd, const std::vector<std::string_view>& names,
                        unsigned threads, std::vector<EntryStatus>* all) {
  all->assign(names.size(), EntryStatus{});
  ClaimedStatuses claims(dirFd, names, all->data(),
                         ClaimedStatuses::Ending::kAtTheFirstFailure);
  WorkerThreads crew;
  crew.StartUpTo(threads - 1, [&claims] { claims.Work(); });
  claims.Work();
  crew.Join();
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

/// The status of every name, looked up by threads started at once while the
/// caller goes on; the caller joins them when it takes the answers. Which
/// names the listing shows and in what order is not known yet, so every
/// name is looked up, each into its own place, and the answers are cut in
/// the order wanted only when taken.
class StatusesAhead : public PendingStatuses {
 public:
  StatusesAhead(int dirFd, const std::vector<std::string_view>& names,
                unsigned workers)
      : dirFd_(dirFd),
        all_(names.size()),
        claims_(dirFd, names, all_.data(),
                ClaimedStatuses::Ending::kAtTheLastName) {
    crew_.StartUpTo(workers, [this] { claims_.Work(); });
  }
  ~StatusesAhead() override {
    // Answers never taken: the threads stop after the names they hold.
    claims_.Stop();
    crew_.Join();
    ::close(dirFd_);
  }
  StatusesAhead(const StatusesAhead&) = delete;
  StatusesAhead& operator=(const StatusesAhead&) = delete;

  void Take(const std::vector<uint32_t>& positions,
            std::vector<EntryStatus>* statuses) override {
    claims_.Work();
    crew_.Join();
    statuses->clear();
    statuses->reserve(positions.size());
    for (const uint32_t position : positions) {
      statuses->push_back(all_[position]);
      if (EndsTheAnswers(statuses->back())) break;
    }
  }

 private:
  const int dirFd_;
  std::vector<EntryStatus> all_;
  ClaimedStatuses claims_;
  WorkerThreads crew_;
};

/// The bytes of the directory read at a time, as the C library reads them.
constexpr std::size_t kDirectoryChunk = 32768;
/// Status calls begin with the read from this many names on: below it, the
/// threads cost more than the head start saves.
constexpr std::size_t kStatusesWithTheReadFrom = 512;

/// Whether `a` and `b` are one name but for the case of ASCII letters.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) {
      return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

/// The status of every name of a directory, looked up by threads that take
/// the names as each part of the directory is read and go on while the
/// program does; a listing takes them in its own order.
class StatusesAlongTheRead : public StatusesRead {
 public:
  /// Looks the names up from the open directory `dirFd`, which it closes.
  StatusesAlongTheRead(int dirFd,
                       std::shared_ptr<PosixHostFiles::Changes> changes)
      : dirFd_(dirFd), changes_(std::move(changes)) {
    ++changes_->watching;
    seen_ = changes_->paths.size();
    // A file open already may be changed through its descriptor.
    for (const auto& [fd, path] : changes_->open) touched_.push_back(path);
  }
  ~StatusesAlongTheRead() override {
    Stop();
    if (--changes_->watching == 0) changes_->paths.clear();
    ::close(dirFd_);
  }
  StatusesAlongTheRead(const StatusesAlongTheRead&) = delete;
  StatusesAlongTheRead& operator=(const StatusesAlongTheRead&) = delete;

  /// Adds the names of one part of the directory, and more threads as the
  /// names call for them.
  void Add(std::vector<std::string_view> names) {
    if (names.empty()) return;
    auto part = std::make_unique<Part>();
    std::size_t bytes = 0;
    for (const std::string_view name : names) bytes += name.size() + 1;
    part->names.reserve(bytes);
    part->offsets.reserve(names.size());
    for (const std::string_view name : names) {
      part->offsets.push_back(static_cast<uint32_t>(part->names.size()));
      part->names.append(name);
      part->names += '\0';
    }
    part->looked = std::make_unique<Looked[]>(names.size());
    {
      const std::lock_guard<std::mutex> hold(lock_);
      parts_.push_back(std::move(part));
      count_ += names.size();
    }
    more_.notify_all();
    StartWorkers();
  }
  /// The directory is read whole: the threads end once every name is done.
  void ReadWhole() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      whole_ = true;
    }
    more_.notify_all();
  }
  std::size_t size() const { return count_; }

  std::unique_ptr<PendingStatuses> Start(
      const std::vector<std::string_view>& names) override;

 private:
  /// One name's answer, and whether its file has other names, through which
  /// it may have changed since.
  struct Looked {
    /// The answer, held small since a directory may hold thousands: the
    /// result and the mode fit 16 bits each (the mode's type and
    /// permission bits).
    off_t size = 0;
    time_t modified = 0;
    int16_t result = 0;
    uint16_t mode = 0;
    bool linked = false;
    /// Set once the answer is in place; the answer is read only then.
    std::atomic_flag done;
    EntryStatus Status() const { return {result, mode, size, modified}; }
  };
  static_assert(sizeof(Looked) <= 24);
  /// One part of the directory as read: its names, each ended by a NUL.
  struct Part {
    std::string names;
    std::vector<uint32_t> offsets;
    std::unique_ptr<Looked[]> looked;
  };
  class Answers;

  /// Starts threads up to what the names read so far call for, with the
  /// program's own thread one of them once it takes the answers.
  void StartWorkers() {
    const unsigned wanted = StatusThreads(count_) - 1;
    if (crew_.size() >= wanted || cannotStart_) return;
    cannotStart_ = crew_.StartUpTo(wanted, [this] {
      Work(Waiting::kForMoreNames);
    }) < wanted;
  }

  /// Whether a thread waits for more names while the directory is read.
  enum class Waiting { kForMoreNames, kNever };

  /// Claims stretches of names and looks them up. A thread of the crew
  /// waits for more names until the directory is read whole, and ends once
  /// the answers are taken; the program's own thread (which waits never)
  /// ends when none is left to claim.
  void Work(Waiting waiting) noexcept {
    const bool waits = waiting == Waiting::kForMoreNames;
    for (;;) {
      Part* part = nullptr;
      std::size_t begin = 0;
      std::size_t end = 0;
      {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
          while (claimPart_ < parts_.size() &&
                 claimName_ == parts_[claimPart_]->offsets.size()) {
            ++claimPart_;
            claimName_ = 0;
          }
          if (stop_) return;
          if (claimPart_ < parts_.size()) break;
          if (whole_ || !waits) return;
          more_.wait(hold);
        }
        part = parts_[claimPart_].get();
        begin = claimName_;
        end = std::min(part->offsets.size(), begin + kStatusesPerClaim);
        claimName_ = end;
      }
      for (std::size_t i = begin; i < end; ++i) {
        if (waits && taken_.test(std::memory_order_relaxed)) return;
        LookUp(part->names.c_str() + part->offsets[i], part->looked[i]);
      }
    }
  }

  void LookUp(const char* name, Looked& looked) const {
    struct stat status;
    const int rc =
        Result(::fstatat(dirFd_, name, &status, AT_SYMLINK_NOFOLLOW));
    looked.result = static_cast<int16_t>(rc);
    if (rc == 0) {
      looked.mode = static_cast<uint16_t>(status.st_mode);
      looked.size = status.st_size;
      looked.modified = status.st_mtime;
    }
    looked.linked = rc == 0 && !S_ISDIR(status.st_mode) && status.st_nlink > 1;
    looked.done.test_and_set(std::memory_order_release);
  }

  /// Tells the threads the answers are taken: each stops after the name it
  /// holds, and none is waited for, not even one that waits for a processor.
  void Taken() {
    taken_.test_and_set(std::memory_order_relaxed);
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    more_.notify_all();
  }

  /// Ends the threads.
  void Stop() {
    Taken();
    crew_.Join();
  }

  /// Every name of a path, the directories on its way included: a change
  /// inside a subdirectory changes the subdirectory too.
  std::vector<std::string_view> TouchedNames() const {
    std::vector<std::string_view> names;
    auto add = [&names](std::string_view path) {
      for (std::size_t at = 0; at < path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at) names.push_back(path.substr(at, end - at));
        at = end + 1;
      }
    };
    for (const std::string& path : touched_) add(path);
    for (std::size_t i = seen_; i < changes_->paths.size(); ++i) {
      add(changes_->paths[i]);
    }
    return names;
  }

  const int dirFd_;
  const std::shared_ptr<PosixHostFiles::Changes> changes_;
  /// Where the changes made since the read begin in changes_->paths.
  std::size_t seen_ = 0;
  /// The files that were open when the read began.
  std::vector<std::string> touched_;

  std::mutex lock_;
  std::condition_variable more_;
  std::vector<std::unique_ptr<Part>> parts_;  ///< guarded by lock_
  std::size_t claimPart_ = 0;                 ///< guarded by lock_
  std::size_t claimName_ = 0;                 ///< guarded by lock_
  bool whole_ = false;                        ///< guarded by lock_
  bool stop_ = false;                         ///< guarded by lock_
  std::atomic_flag taken_;
  std::size_t count_ = 0;  ///< names added; the program's own thread's
  WorkerThreads crew_;
  bool cannotStart_ = false;
};

/// The answers of a listing from the calls begun with the read: each name
/// of the listing is matched to its place in the read, or looked up when
/// taken.
class StatusesAlongTheRead::Answers : public PendingStatuses {
 public:
  Answers(StatusesAlongTheRead& read,
          const std::vector<std::string_view>& names)
      : read_(read), names_(names) {}

  void Take(const std::vector<uint32_t>& positions,
            std::vector<EntryStatus>* statuses) override {
    // The names no thread has claimed are shared out as before; then every
    // name not looked up yet is looked up here: a thread still at one
    // finishes it, but is not waited for.
    read_.Work(Waiting::kNever);
    read_.Taken();
    const std::vector<const Looked*> found = Match();
    const std::vector<std::string_view> touched = read_.TouchedNames();
    // The lengths of the names touched: most names of a large directory
    // are told apart from all of them by that alone.
    std::vector<bool> touchedLength;
    for (const std::string_view name : touched) {
      if (touchedLength.size() <= name.size()) {
        touchedLength.resize(name.size() + 1);
      }
      touchedLength[name.size()] = true;
    }
    statuses->clear();
    statuses->reserve(positions.size());
    std::string buffer;
    for (const uint32_t position : positions) {
      const Looked* looked = found[position];
      const std::string_view name = names_[position];
      const bool afresh =
          looked == nullptr || !looked->done.test(std::memory_order_acquire) ||
          looked->linked ||
          (name.size() < touchedLength.size() && touchedLength[name.size()] &&
           std::any_of(touched.begin(), touched.end(),
                       [name](std::string_view touchedName) {
                         return SameIgnoringCase(name, touchedName);
                       }));
      statuses->push_back(afresh ? StatusOf(read_.dirFd_, name, buffer)
                                 : looked->Status());
      if (EndsTheAnswers(statuses->back())) break;
    }
  }

 private:
  /// The answer from the read for each of the names, or null. The names
  /// read come first and in the order read, so one pass over both matches
  /// them; a name not among those read from there on was added since, and
  /// so is every name after it.
  std::vector<const Looked*> Match() const {
    std::vector<const Looked*> found(names_.size(), nullptr);
    const auto& parts = read_.parts_;
    std::size_t part = 0;
    std::size_t at = 0;
    auto nameAt = [&parts](std::size_t p, std::size_t i) {
      return std::string_view(parts[p]->names.c_str() + parts[p]->offsets[i]);
    };
    for (std::size_t i = 0; i < names_.size() && part < parts.size(); ++i) {
      // Names read but removed since are passed over.
      std::size_t p = part;
      std::size_t j = at;
      while (p < parts.size() && nameAt(p, j) != names_[i]) {
        if (++j == parts[p]->offsets.size()) {
          ++p;
          j = 0;
        }
      }
      if (p == parts.size()) break;
      found[i] = &parts[p]->looked[j];
      part = p;
      at = j + 1;
      if (at == parts[part]->offsets.size()) {
        ++part;
        at = 0;
      }
    }
    return found;
  }

  StatusesAlongTheRead& read_;
  const std::vector<std::string_view>& names_;
};

std::unique_ptr<PendingStatuses> StatusesAlongTheRead::Start(
    const std::vector<std::string_view>& names) {
  return std::make_unique<Answers>(*this, names);
}

}  // namespace

int HostFiles::ReadDirectory(const std::string& path,
                             std::vector<std::string>* names,
                             std::unique_ptr<StatusesRead>* statuses) {
  statuses->reset();
  return ListDirectory(path, names);
}

int HostFiles::DirectoryHeld(const std::string&) { return -ENOSYS; }

std::unique_ptr<PendingStatuses> HostFiles::StartLstatEntries(
    const std::string& dir, const std::vector<std::string_view>& names) {
  return std::make_unique<StatusesOnTake>(*this, dir, names);
}

std::string CurrentHostDirectory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

void PosixHostFiles::Touched(const std::string& path) {
  if (changes_->watching > 0) changes_->paths.push_back(path);
}

namespace {

/// How a walk opens each directory on its way: for the walk alone (no
/// right to read it is needed, only to search the one above), and never
/// through a symbolic link, which the walk looks at itself.
constexpr int kWalkFlags = O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
/// How it opens the directory it walks to, to be held: for reading where
/// the program may read it, so that its first read needs no open of its
/// own.
constexpr int kHeldFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

int OpenDirectoryAt(int at, const char* name, int flags = kWalkFlags) {
  int fd;
  do {
    fd = ::openat(at, name, flags);
  } while (fd < 0 && errno == EINTR);
  return Result(fd);
}

/// The directory `name` in `at` opened to be held: for reading, else (one
/// the program may only search) for the walk alone. `*readable` says which.
int OpenHeldAt(int at, const char* name, bool* readable) {
  const int fd = OpenDirectoryAt(at, name, kHeldFlags);
  *readable = fd >= 0;
  if (fd != -EACCES && fd != -EPERM) return fd;
  return OpenDirectoryAt(at, name);
}

/// Puts the names of `path` on `names`, the first of them last, so that
/// the walk takes them from the back in order; empty names and "." are
/// left out.
void PushNames(std::string_view path, std::vector<std::string>* names) {
  const std::size_t before = names->size();
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view name = path.substr(at, end - at);
    if (!name.empty() && name != ".") names->emplace_back(name);
    at = end + 1;
  }
  std::reverse(names->begin() + static_cast<long>(before), names->end());
}

/// The text of the symbolic link `name` in `at` ("" for `at` itself), of
/// `size` bytes as its status says (0 on file systems that do not say): 0,
/// or -errno.
int LinkText(int at, const char* name, off_t size, std::string* text) {
  std::size_t room = std::max<std::size_t>(static_cast<std::size_t>(size), 255);
  for (;;) {
    text->resize(room + 1);
    const ssize_t n = ::readlinkat(at, name, text->data(), text->size());
    if (n < 0) return -errno;
    if (static_cast<std::size_t>(n) <= room) {
      text->resize(static_cast<std::size_t>(n));
      return 0;
    }
    room *= 2;
  }
}

/// Whether a walk may follow a symbolic link of status `link`: only one
/// that root or the user the program runs as made, never one another
/// account could have put there. A link with a second name may have been
/// linked in by anyone who may write a directory it is found in, wherever
/// its owner put it.
bool MayFollow(const struct stat& link) {
  return (link.st_uid == 0 || link.st_uid == ::geteuid()) && link.st_nlink == 1;
}

}  // namespace

PosixHostFiles::~PosixHostFiles() {
  for (const Held& held : held_) ::close(held.fd);
}

std::string PosixHostFiles::HoldWorkingDirectory() {
  // The directory first, then its name: whatever the name leads to later,
  // the descriptor is the directory the program started in.
  bool readable = false;
  const int fd = OpenHeldAt(AT_FDCWD, ".", &readable);
  if (fd < 0) {
    errno = -fd;
    return "";
  }
  std::string path = CurrentHostDirectory();
  if (path.empty() || path.front() != '/') {
    const int error = path.empty() ? errno : ENOENT;
    ::close(fd);
    errno = error;
    return "";
  }
  held_.insert(held_.begin(), Held{fd, path, false, readable, false});
  return path;
}

const PosixHostFiles::Held* PosixHostFiles::HeldDirectory(
    std::string_view path) const {
  for (const Held& held : held_) {
    if (held.path == path) return &held;
  }
  return nullptr;
}

int PosixHostFiles::DirectoryFd(std::string_view path) {
  if (const Held* held = HeldDirectory(path)) return held->fd;
  bool linked = false;
  bool readable = false;
  const int fd = path == "/" ? OpenHeldAt(AT_FDCWD, "/", &readable)
                             : Walk(path, &linked, &readable);
  if (fd >= 0) {
    held_.push_back(Held{fd, std::string(path), linked, readable, false});
  }
  return fd;
}

int PosixHostFiles::Walk(std::string_view path, bool* linked, bool* readable) {
  // From the deepest directory held that the path lies in: each directory
  // is walked to once, and the working directory never by its path.
  int start = -1;
  std::size_t from = 0;
  for (const Held& held : held_) {
    const std::string_view within = held.path;
    if (start >= 0 && within.size() <= from) continue;
    if (path.starts_with(within) &&
        (path.size() == within.size() || within.back() == '/' ||
         path[within.size()] == '/')) {
      start = held.fd;
      from = within.size();
    }
  }
  if (start < 0 && path.starts_with('/')) {
    start = DirectoryFd("/");
    if (start < 0) return start;
  } else if (start < 0) {
    start = AT_FDCWD;  // a relative path: from the directory the process is in
  }
  std::vector<std::string> names;
  PushNames(path.substr(from), &names);
  // The path's own names lie under those of the links met, the last at
  // the bottom.
  std::size_t ownLeft = names.size();
  *linked = false;

  // The directories reached so far, the last one deepest; only those the
  // walk opened are closed.
  struct Step {
    int fd;
    bool opened;
  };
  std::vector<Step> steps{{start, false}};
  auto closeSteps = [&steps](std::size_t keep) {
    while (steps.size() > keep) {
      if (steps.back().opened) ::close(steps.back().fd);
      steps.pop_back();
    }
  };
  int links = 0;
  while (!names.empty()) {
    const bool last = names.size() == ownLeft && --ownLeft == 0;
    const std::string name = std::move(names.back());
    names.pop_back();
    const int at = steps.back().fd;
    if (name == "..") {
      if (steps.size() > 1) {
        closeSteps(steps.size() - 1);
        continue;
      }
      // Above where the walk began (a link's text may lead there): that
      // directory's parent as it stands.
      const int up = OpenDirectoryAt(at, "..");
      if (up < 0) {
        closeSteps(0);
        return up;
      }
      closeSteps(0);
      steps.push_back({up, true});
      continue;
    }
    // The directory walked to is opened to be held; those on the way for
    // the walk alone.
    const int fd = names.empty() ? OpenHeldAt(at, name.c_str(), readable)
                                 : OpenDirectoryAt(at, name.c_str());
    if (fd >= 0) {
      steps.push_back({fd, true});
      continue;
    }
    // No directory: a symbolic link, perhaps. The name is opened as it
    // stands, so that the owner looked at and the text read are of one
    // link, whatever is put in its place meanwhile.
    int error = -fd;
    const int linkFd =
        error == ENOTDIR || error == ELOOP
            ? OpenDirectoryAt(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)
            : -1;
    struct stat link {};
    if (linkFd >= 0 && ::fstat(linkFd, &link) != 0) link.st_mode = 0;
    if (linkFd >= 0 && S_ISDIR(link.st_mode)) {
      // A directory again since: the one opened, for the walk alone.
      if (names.empty()) *readable = false;
      steps.push_back({linkFd, true});
      continue;
    }
    if (linkFd >= 0 && S_ISLNK(link.st_mode)) {
      std::string text;
      if (!MayFollow(link)) {
        error = EACCES;
      } else if (++links > kMostLinksWalked) {
        error = ELOOP;
      } else if (const int rc = LinkText(linkFd, "", link.st_size, &text);
                 rc < 0) {
        error = -rc;
      } else if (text.empty()) {
        error = ENOENT;
      } else {
        ::close(linkFd);
        if (last) *linked = true;
        PushNames(text, &names);
        if (text.front() == '/') {
          const int root = DirectoryFd("/");
          closeSteps(0);
          if (root < 0) return root;
          steps.push_back({root, false});
        }
        continue;
      }
    }
    if (linkFd >= 0) ::close(linkFd);
    closeSteps(0);
    return -error;
  }
  // The directory reached is the caller's own: one held already (or the
  // process's own for a relative path) is opened again from itself.
  Step reached = steps.back();
  steps.pop_back();
  if (!reached.opened) {
    const int fd = OpenHeldAt(reached.fd, ".", readable);
    closeSteps(0);
    return fd;
  }
  closeSteps(0);
  return reached.fd;
}

// A file is found from the directory it is in, held by descriptor: its name
// is looked up once instead of every directory on the way, and in the very
// directory the run reached (and locked), even when another program has
// since put another in its place.
PosixHostFiles::Place PosixHostFiles::PlaceOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A bare name is one of the directory the process is in.
  if (slash == std::string::npos) return {AT_FDCWD, path.c_str()};
  const std::string_view dir = slash == 0
                                   ? std::string_view("/")
                                   : std::string_view(path).substr(0, slash);
  const int dirFd = DirectoryFd(dir);
  if (slash + 1 == path.size()) return {dirFd, "."};
  return {dirFd, path.c_str() + slash + 1};
}

int PosixHostFiles::Open(const std::string& path, int flags, mode_t mode) {
  // A directory is opened again from itself as held, unless a link in its
  // place must be refused (O_TMPFILE holds O_DIRECTORY's bit and opens a
  // file in the directory).
  const bool directory =
      (flags & O_DIRECTORY) != 0 &&
      ((flags & O_NOFOLLOW) == 0 || (flags & O_TMPFILE) == O_TMPFILE);
  const Place place = directory ? Place{DirectoryFd(path), "."} : PlaceOf(path);
  int fd = place.dirFd;
  if (place.dirFd >= 0 || place.dirFd == AT_FDCWD) {
    do {
      fd = ::openat(place.dirFd, place.name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    fd = Result(fd);
  }
  // Even a file opened to read may have its times or mode set through the
  // descriptor, and an open that fails may still have made it.
  Touched(path);
  if (fd >= 0) {
    auto& open = changes_->open;
    const auto same =
        std::find_if(open.begin(), open.end(),
                     [fd](const auto& held) { return held.first == fd; });
    if (same != open.end()) {
      same->second = path;
    } else {
      open.emplace_back(fd, path);
    }
  }
  return fd;
}

int PosixHostFiles::OpenUnnamed(const std::string& dir, int flags,
                                mode_t mode) {
  return Open(dir, O_TMPFILE | flags, mode);
}

int PosixHostFiles::Link(int fd, const std::string& path) {
  // The descriptor's own entry in /proc names the file; without /proc, an
  // empty path names the descriptor itself where the runner may do that.
  Touched(path);
  const Place place = PlaceOf(path);
  if (place.dirFd < 0 && place.dirFd != AT_FDCWD) return place.dirFd;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int rc = ::linkat(AT_FDCWD, self.c_str(), place.dirFd, place.name,
                          AT_SYMLINK_FOLLOW);
  if (rc == 0 || errno != ENOENT) return Result(rc);
  return Result(::linkat(fd, "", place.dirFd, place.name, AT_EMPTY_PATH));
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
int PosixHostFiles::Close(int fd) {
  std::erase_if(changes_->open,
                [fd](const auto& held) { return held.first == fd; });
  return Result(::close(fd));
}

int PosixHostFiles::Sync(int fd) { return Result(::fsync(fd)); }

int PosixHostFiles::Stat(int fd, struct stat* status) {
  return Result(::fstat(fd, status));
}

int PosixHostFiles::Lstat(const std::string& path, struct stat* status) {
  // A directory held is the one reached, not what its path names now; one
  // reached through a link at its own name is that link.
  if (const Held* held = HeldDirectory(path); held && !held->linked) {
    return Result(::fstat(held->fd, status));
  }
  const Place place = PlaceOf(path);
  if (place.dirFd < 0 && place.dirFd != AT_FDCWD) return place.dirFd;
  return Result(
      ::fstatat(place.dirFd, place.name, status, AT_SYMLINK_NOFOLLOW));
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

int PosixHostFiles::Unlock(int fd) { return FlockNow(fd, LOCK_UN); }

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
  Touched(path);
  const Place place = PlaceOf(path);
  if (place.dirFd < 0 && place.dirFd != AT_FDCWD) return place.dirFd;
  return Result(::unlinkat(place.dirFd, place.name, 0));
}

int PosixHostFiles::Rename(const std::string& from, const std::string& to) {
  Touched(from);
  Touched(to);
  const Place old = PlaceOf(from);
  if (old.dirFd < 0 && old.dirFd != AT_FDCWD) return old.dirFd;
  const Place fresh = PlaceOf(to);
  if (fresh.dirFd < 0 && fresh.dirFd != AT_FDCWD) return fresh.dirFd;
  return Result(::renameat(old.dirFd, old.name, fresh.dirFd, fresh.name));
}

int PosixHostFiles::ListDirectory(const std::string& path,
                                  std::vector<std::string>* names) {
  return ReadDirectory(path, names, nullptr);
}

int PosixHostFiles::ReadDirectory(const std::string& path,
                                  std::vector<std::string>* names,
                                  std::unique_ptr<StatusesRead>* statuses) {
  if (statuses != nullptr) statuses->reset();
  const int heldFd = DirectoryFd(path);
  if (heldFd < 0) return heldFd;
  // The directory held is read itself where it was opened for reading, from
  // its start; else it is opened afresh from itself for the read.
  Held& held =
      *std::find_if(held_.begin(), held_.end(),
                    [heldFd](const Held& h) { return h.fd == heldFd; });
  int dirFd = heldFd;
  const bool own = !held.readable;
  if (own) {
    do {
      dirFd = ::openat(heldFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (dirFd < 0 && errno == EINTR);
    if (dirFd < 0) return -errno;
  } else if (held.readFrom && ::lseek(dirFd, 0, SEEK_SET) < 0) {
    return -errno;
  }
  held.readFrom = true;
  names->clear();
  std::unique_ptr<StatusesAlongTheRead> along;
  std::vector<char> chunk(kDirectoryChunk);
  std::vector<std::string_view> part;
  for (;;) {
    ssize_t n;
    do {
      n = ::getdents64(dirFd, chunk.data(), chunk.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      const int error = errno;
      if (own) ::close(dirFd);
      return -error;
    }
    if (n == 0) break;
    part.clear();
    for (ssize_t offset = 0; offset < n;) {
      const auto* entry =
          reinterpret_cast<const struct dirent64*>(chunk.data() + offset);
      offset += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      names->emplace_back(name);
      part.push_back(name);
    }
    if (statuses != nullptr && along == nullptr &&
        names->size() >= kStatusesWithTheReadFrom) {
      // From here on the status calls go along with the read, the names
      // read so far first; they are made from the directory itself, through
      // a descriptor of their own that they close (where none can be had,
      // the listing makes them).
      const int lookFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
      if (lookFd >= 0) {
        along = std::make_unique<StatusesAlongTheRead>(lookFd, changes_);
        along->Add(std::vector<std::string_view>(
            names->begin(), names->end() - static_cast<long>(part.size())));
      }
    }
    if (along != nullptr) along->Add(part);
  }
  if (own) ::close(dirFd);
  if (along == nullptr) return 0;
  along->ReadWhole();
  *statuses = std::move(along);
  return 0;
}

void PosixHostFiles::LstatEntries(const std::string& dir,
                                  const std::vector<std::string_view>& names,
                                  std::vector<EntryStatus>* statuses) {
  statuses->clear();
  // Each name is found from the directory itself, not by walking the whole
  // path again: for a listing of thousands that is a good part of the cost.
  const int dirFd = DirectoryFd(dir);
  if (dirFd < 0) {
    // What the status call of each joined path gives: the same failure.
    for (std::size_t i = 0; i < names.size(); ++i) {
      statuses->push_back(EntryStatus{dirFd, 0, 0, 0});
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
  const int held = DirectoryFd(dir);
  const int dirFd = held < 0 ? held : ::fcntl(held, F_DUPFD_CLOEXEC, 0);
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
  const int dirFd = DirectoryFd(path);
  if (dirFd < 0) return dirFd;
  struct statvfs volume {};
  if (::fstatvfs(dirFd, &volume) < 0) return -errno;
  *bytes = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
  return 0;
}

int PosixHostFiles::FileSystemType(const std::string& path, long* type) {
  const int dirFd = DirectoryFd(path);
  if (dirFd < 0) return dirFd;
  struct statfs volume {};
  if (::fstatfs(dirFd, &volume) < 0) return -errno;
  *type = static_cast<long>(volume.f_type);
  return 0;
}

int PosixHostFiles::Access(const std::string& path, int mode) {
  const int dirFd = DirectoryFd(path);
  if (dirFd < 0) return dirFd;
  if (::faccessat(dirFd, "", mode, AT_EACCESS | AT_EMPTY_PATH) == 0) return 0;
  // A kernel before faccessat2 knows no empty path: the directory's own
  // entry asks the same, but for a directory that may not be searched.
  if (errno != EINVAL) return -errno;
  return ::faccessat(dirFd, ".", mode, AT_EACCESS) < 0 ? -errno : 0;
}

int PosixHostFiles::DirectoryHeld(const std::string& dir) {
  return DirectoryFd(dir);
}

namespace {

/// Up to `size` bytes of the small file `path` (a file of /proc), or ""
/// when it cannot be read.
std::string SmallFile(const std::string& path, size_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string bytes(size, '\0');
  ssize_t n;
  do {
    n = ::read(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

/// The start time in /proc/PID/stat (the 22nd field, the 20th after the
/// name in parentheses), or 0 when the text holds none.
unsigned long long StartInStat(const std::string& stat) {
  const size_t name = stat.rfind(')');
  if (name == std::string::npos) return 0;
  const char* p = stat.c_str() + name + 1;
  for (int field = 0; field < 20; ++field) {
    while (*p == ' ') ++p;
    while (*p != ' ' && *p != '\0') ++p;
  }
  return std::strtoull(p, nullptr, 10);
}

constexpr size_t kStatBytes = 1024;

}  // namespace

void PosixHostFiles::ThisRun(RunIdentity* who) {
  struct utsname names {};
  who->host = ::uname(&names) == 0 ? names.nodename : "";
  who->boot = SmallFile("/proc/sys/kernel/random/boot_id", 64);
  while (!who->boot.empty() && who->boot.back() == '\n') who->boot.pop_back();
  who->pid = ::getpid();
  who->started = StartInStat(SmallFile("/proc/self/stat", kStatBytes));
}

int PosixHostFiles::ProcessStarted(long long pid, unsigned long long* started) {
  *started = 0;
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return -ESRCH;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return -ESRCH;
  const std::string dir = "/proc/" + std::to_string(pid);
  const std::string stat = SmallFile(dir + "/stat", kStatBytes);
  if (stat.empty()) {
    // Gone since, or no /proc to ask: only a missing entry of a /proc that
    // answers for this process says it is gone.
    struct stat status;
    if (::stat(dir.c_str(), &status) != 0 && errno == ENOENT &&
        ::stat("/proc/self/stat", &status) == 0) {
      return -ESRCH;
    }
    return 0;
  }
  *started = StartInStat(stat);
  return 0;
}

std::chrono::nanoseconds PosixHostFiles::Now(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return std::chrono::seconds(now.tv_sec) +
         std::chrono::nanoseconds(now.tv_nsec);
}

void PosixHostFiles::Pause(std::chrono::nanoseconds span) {
  timespec left = ToTimespec(span);
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace tolvane
