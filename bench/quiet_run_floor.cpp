// SPDX-License-Identifier: MIT
// The least a durable quiet run must do, as a program of its own: the
// benchmark's reference for the limit of the machine. In its working
// directory (the screens) it takes the directory's lock, reads the
// directory in one pass, looks each name up, writes the catalogue of the
// regular files in name order (the bytes of tolvane.dat) in one write,
// writes the rotation state to a scratch name, flushes it and renames it
// over tl.dat, flushes the directory, then copies the chosen screen beside
// the target, keeps the screen's modification time and the target's
// permissions, flushes the copy, renames it over the target and flushes the
// target's directory.
//
// usage: tolvane_bench_floor MODE TARGET   (TARGET a host path)
//
// MODE is `threads` (the status calls on up to 8 threads after the read) or
// `pipe` (up to 7 threads, from 64 names on, that take the names as each
// chunk of the read arrives), and may carry steps a Tolvane run makes beyond
// the least after a
// `+`: `p` the probe of the target's name in the working directory, `w`
// reading each directory on the target's path, `l` the listing written
// before the catalogue is renamed over it, `r` the catalogue written a
// second time, `f` a last flush of the working directory. With
// TOLVANE_FLOOR_TIMES in the environment each step's microseconds go to
// standard error.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kChunkBytes = 32768;
constexpr size_t kNamesPerClaim = 32;
constexpr unsigned kMostThreads = 8;
/// Below this many names, threads cost more than they save.
constexpr size_t kThreadsFrom = 64;

/// One screen candidate: its host name, its catalogue entry, its status.
struct Entry {
  const char* name = nullptr;
  char dos[12];
  struct stat status;
  bool found = false;
};

bool showTimes = false;
std::chrono::steady_clock::time_point lastMark;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "tolvane_bench_floor: %s: %s\n", what,
               std::strerror(errno));
  std::exit(1);
}

void Mark(const char* step) {
  if (!showTimes) return;
  const auto now = std::chrono::steady_clock::now();
  std::fprintf(
      stderr, "%-10s %7lld us\n", step,
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::microseconds>(now - lastMark)
              .count()));
  lastMark = now;
}

/// The names a rotation leaves out: its own files and the programs.
bool Excluded(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr || dot == name) return false;
  return strcasecmp(dot, ".dat") == 0 || strcasecmp(dot, ".exe") == 0 ||
         strcasecmp(dot, ".bas") == 0 || strcasecmp(dot, ".tmp") == 0;
}

/// The 12 bytes of a catalogue entry: name and extension in capitals,
/// padded with spaces to 8 and 3, a space between.
void ToDos(const char* name, char out[12]) {
  std::memset(out, ' ', 12);
  const char* dot = std::strrchr(name, '.');
  if (dot == name) dot = nullptr;
  const size_t base = dot != nullptr ? dot - name : std::strlen(name);
  for (size_t i = 0; i < base && i < 8; ++i) {
    out[i] =
        static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  }
  for (size_t i = 0; dot != nullptr && i < 3 && dot[1 + i] != '\0'; ++i) {
    out[9 + i] =
        static_cast<char>(std::toupper(static_cast<unsigned char>(dot[1 + i])));
  }
}

void WriteAll(int fd, const char* data, size_t size, const char* what) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Die(what);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

unsigned Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

/// The entries of the working directory, read chunk by chunk; in `pipe`
/// mode threads look them up as they arrive.
class Reader {
 public:
  Reader(int dirFd, bool piped) : dirFd_(dirFd), piped_(piped) {
    // Room for the most a directory of this benchmark holds, reserved at
    // once so that the threads never see the entries move.
    entries_.reserve(1 << 17);
  }

  std::vector<Entry>& Read() {
    std::vector<std::thread> workers;
    for (;;) {
      chunks_.emplace_back(new char[kChunkBytes]);
      char* chunk = chunks_.back().get();
      const long n = ::syscall(SYS_getdents64, dirFd_, chunk, kChunkBytes);
      if (n < 0) Die("getdents64");
      if (n == 0) break;
      size_t count = published_.load(std::memory_order_relaxed);
      for (long offset = 0; offset < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(chunk + offset);
        offset += entry->d_reclen;
        if (entry->d_name[0] == '.') continue;
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        if (Excluded(entry->d_name)) continue;
        if (count == entries_.capacity()) Die("too many names");
        Entry& added = entries_.emplace_back();
        added.name = entry->d_name;
        ToDos(entry->d_name, added.dos);
        ++count;
      }
      published_.store(count, std::memory_order_release);
      // The threads start once the names call for them.
      if (piped_ && workers.empty() && count >= kThreadsFrom) {
        const unsigned threads = std::min(kMostThreads - 1, Processors() - 1);
        for (unsigned i = 0; i < threads; ++i) {
          workers.emplace_back([this] { Work(); });
        }
      }
    }
    done_.store(true, std::memory_order_release);
    Mark("getdents");
    if (piped_) {
      Work();
      for (std::thread& worker : workers) worker.join();
    } else {
      LookUpAfterTheRead();
    }
    Mark("statx");
    return entries_;
  }

 private:
  void LookUp(Entry& entry) {
    entry.found =
        ::fstatat(dirFd_, entry.name, &entry.status, AT_SYMLINK_NOFOLLOW) == 0;
  }

  /// Claims names as they are published until the read is over and every
  /// name is claimed.
  void Work() {
    for (;;) {
      const size_t begin = next_.fetch_add(kNamesPerClaim);
      for (size_t i = begin; i < begin + kNamesPerClaim; ++i) {
        for (;;) {
          if (i < published_.load(std::memory_order_acquire)) break;
          if (done_.load(std::memory_order_acquire) &&
              i >= published_.load(std::memory_order_acquire)) {
            return;
          }
          std::this_thread::yield();
        }
        LookUp(entries_[i]);
      }
    }
  }

  void LookUpAfterTheRead() {
    const size_t count = entries_.size();
    const unsigned threads =
        count < kThreadsFrom ? 1 : std::min(kMostThreads, Processors());
    std::vector<std::thread> workers;
    auto stretch = [this, count, threads](unsigned part) {
      for (size_t i = count * part / threads; i < count * (part + 1) / threads;
           ++i) {
        LookUp(entries_[i]);
      }
    };
    for (unsigned part = 1; part < threads; ++part) {
      workers.emplace_back(stretch, part);
    }
    stretch(0);
    for (std::thread& worker : workers) worker.join();
  }

  const int dirFd_;
  const bool piped_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<Entry> entries_;
  std::atomic<size_t> published_{0};
  std::atomic<size_t> next_{0};
  std::atomic<bool> done_{false};
};

/// Tolvane's probe of the target's name in the working directory.
void ProbeTargetName(int dirFd, const char* name) {
  const int fd = ::openat(dirFd, name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::flock(fd, LOCK_SH | LOCK_NB);
    ::close(fd);
  }
  struct stat status;
  ::fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW);
  ::unlinkat(dirFd, name, 0);
}

/// Tolvane's reading of every directory on the target's path.
void ReadTargetPath(const std::string& targetDir) {
  std::string walk = "/";
  std::vector<char> buffer(kChunkBytes);
  for (size_t at = 0;;) {
    const int fd = ::open(walk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      while (::syscall(SYS_getdents64, fd, buffer.data(), buffer.size()) > 0) {
      }
      ::close(fd);
    }
    at = targetDir.find_first_not_of('/', at);
    if (at == std::string::npos) break;
    const size_t end = std::min(targetDir.find('/', at), targetDir.size());
    if (walk.size() > 1) walk += '/';
    walk.append(targetDir, at, end - at);
    at = end;
  }
}

/// Writes `data` to `name` in the open directory `dirFd` from scratch.
void WriteFile(int dirFd, const char* name, const std::string& data) {
  const int fd =
      ::openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) Die(name);
  WriteAll(fd, data.data(), data.size(), name);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s threads|pipe[+pwlrf] TARGET\n", argv[0]);
    return 2;
  }
  showTimes = std::getenv("TOLVANE_FLOOR_TIMES") != nullptr;
  lastMark = std::chrono::steady_clock::now();
  const std::string modeArg = argv[1];
  const size_t plus = modeArg.find('+');
  const std::string mode = modeArg.substr(0, plus);
  const std::string extra =
      plus == std::string::npos ? "" : modeArg.substr(plus);
  const bool piped = mode == "pipe";
  if (!piped && mode != "threads") {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  auto wants = [&extra](char step) {
    return extra.find(step) != std::string::npos;
  };
  const std::string target = argv[2];
  const size_t slash = target.rfind('/');
  const std::string targetName =
      slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string targetDir = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                             : target.substr(0, slash);

  const int dirFd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) Die("open .");
  if (::flock(dirFd, LOCK_EX | LOCK_NB) != 0) Die("flock");
  Mark("lock");
  if (wants('p')) ProbeTargetName(dirFd, targetName.c_str());
  if (wants('w')) ReadTargetPath(targetDir);

  // The regular files, in name order.
  Reader reader(dirFd, piped);
  std::vector<Entry>& read = reader.Read();
  std::vector<const Entry*> screens;
  screens.reserve(read.size());
  for (const Entry& entry : read) {
    if (entry.found && S_ISREG(entry.status.st_mode)) screens.push_back(&entry);
  }
  if (screens.empty()) {
    std::fprintf(stderr, "tolvane_bench_floor: no screens\n");
    return 9;
  }
  std::sort(screens.begin(), screens.end(), [](const Entry* a, const Entry* b) {
    return std::memcmp(a->dos, b->dos, 12) < 0;
  });
  Mark("sort");

  // The place in the rotation: the next screen, or the first again.
  long index = 0;
  if (const int fd = ::openat(dirFd, "tl.dat", O_RDONLY | O_CLOEXEC); fd >= 0) {
    char state[64] = {};
    if (::read(fd, state, sizeof state - 1) > 0) index = std::atol(state);
    ::close(fd);
  }
  const long count = static_cast<long>(screens.size());
  index = index >= 1 && index < count ? index + 1 : 1;

  // The catalogue, 14 bytes an entry, in one write.
  std::string catalogue;
  catalogue.reserve(screens.size() * 14);
  for (const Entry* screen : screens) {
    catalogue.append(screen->dos, 12);
    catalogue += "\r\n";
  }
  if (wants('l')) {
    WriteFile(dirFd, "tolvane.dat",
              std::string(screens.size() * 41 + 300, ' '));
    WriteFile(dirFd, "tolvane.tmp", catalogue);
    if (::renameat(dirFd, "tolvane.tmp", dirFd, "tolvane.dat") != 0) {
      Die("rename tolvane.tmp");
    }
  } else {
    WriteFile(dirFd, "tolvane.dat", catalogue);
  }
  Mark("catalogue");

  // The state, durably.
  const std::string state =
      std::to_string(index) + "\r\n" + std::to_string(count) + "\r\n";
  const int stateFd =
      ::openat(dirFd, "tl.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (stateFd < 0) Die("open tl.tmp");
  WriteAll(stateFd, state.data(), state.size(), "write tl.tmp");
  if (::fsync(stateFd) != 0) Die("fsync tl.tmp");
  ::close(stateFd);
  if (::renameat(dirFd, "tl.tmp", dirFd, "tl.dat") != 0) Die("rename tl.tmp");
  if (::fsync(dirFd) != 0) Die("fsync .");
  Mark("state");
  if (wants('r')) {
    WriteFile(dirFd, "tolvane.tmp", catalogue);
    if (::renameat(dirFd, "tolvane.tmp", dirFd, "tolvane.dat") != 0) {
      Die("rename tolvane.tmp");
    }
  }

  // The copy beside the target, durably, renamed over it.
  const Entry& chosen = *screens[index - 1];
  const int targetDirFd =
      ::open(targetDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (targetDirFd < 0) Die("open the target's directory");
  const std::string scratch =
      "." + targetName + "." + std::to_string(::getpid()) + ".floor";
  const int in = ::openat(dirFd, chosen.name, O_RDONLY | O_CLOEXEC);
  if (in < 0) Die("open the screen");
  const int out = ::openat(targetDirFd, scratch.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) Die("open the copy");
  std::vector<char> buffer(65536);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) Die("read the screen");
    if (n == 0) break;
    WriteAll(out, buffer.data(), static_cast<size_t>(n), "write the copy");
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, chosen.status.st_mtim};
  ::futimens(out, times);
  struct stat old;
  if (::fstatat(targetDirFd, targetName.c_str(), &old, AT_SYMLINK_NOFOLLOW) ==
      0) {
    ::fchmod(out, old.st_mode & 07777);
  }
  if (::fsync(out) != 0) Die("fsync the copy");
  ::close(out);
  ::close(in);
  if (::renameat(targetDirFd, scratch.c_str(), targetDirFd,
                 targetName.c_str()) != 0) {
    Die("rename over the target");
  }
  if (::fsync(targetDirFd) != 0) Die("fsync the target's directory");
  if (wants('f')) ::fsync(dirFd);
  Mark("copy");
  return 0;
}
