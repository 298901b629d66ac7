// SPDX-License-Identifier: MIT
// The real host's directory reads and the status calls of a listing: the
// names of a directory read from its held descriptor (with the status calls
// begun along the read from 512 names on, statuses_along_the_read.h), and
// the status of a listing's names looked up from the directory itself, on
// several threads at once where there are processors for them.
#include "platform/files/posix_status_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/posix_calls.h"
#include "platform/files/posix_fd.h"
#include "platform/files/posix_host_files.h"
#include "platform/files/statuses_along_the_read.h"
#include "platform/files/worker_threads.h"

namespace tolvane {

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

namespace {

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
/// of them (alone, with no thread started, for one). Every thread has ended
/// when it returns.
void StatusesSideBySide(int dirFd, const std::vector<std::string_view>& names,
                        unsigned threads, std::vector<EntryStatus>* all) {
  all->assign(names.size(), EntryStatus{});
  ClaimedStatuses claims(dirFd, names, all->data(),
                         ClaimedStatuses::Ending::kAtTheFirstFailure);
  WorkerThreads crew;
  if (threads > 1) crew.StartUpTo(threads - 1, [&claims] { claims.Work(); });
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
  StatusesAhead(PosixFd dirFd, const std::vector<std::string_view>& names,
                unsigned workers)
      : dirFd_(std::move(dirFd)),
        all_(names.size()),
        claims_(dirFd_.get(), names, all_.data(),
                ClaimedStatuses::Ending::kAtTheLastName) {
    crew_.StartUpTo(workers, [this] { claims_.Work(); });
  }
  ~StatusesAhead() override {
    // Answers never taken: the threads stop after the names they hold.
    claims_.Stop();
    crew_.Join();
    dirFd_.Close();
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
  PosixFd dirFd_;
  std::vector<EntryStatus> all_;
  ClaimedStatuses claims_;
  WorkerThreads crew_;
};

/// The bytes of the directory read at a time, as the C library reads them.
constexpr std::size_t kDirectoryChunk = 32768;
/// Status calls begin with the read from this many names on: below it, the
/// threads cost more than the head start saves.
constexpr std::size_t kStatusesWithTheReadFrom = 512;

}  // namespace

int HostFiles::ReadDirectory(const std::string& path,
                             std::vector<std::string>* names,
                             std::unique_ptr<StatusesRead>* statuses) {
  statuses->reset();
  return ListDirectory(path, names);
}

std::unique_ptr<PendingStatuses> HostFiles::StartLstatEntries(
    const std::string& dir, const std::vector<std::string_view>& names) {
  return std::make_unique<StatusesOnTake>(*this, dir, names);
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
                    [heldFd](const Held& h) { return h.fd.get() == heldFd; });
  int dirFd = heldFd;
  // The read's own descriptor, where it needs one.
  PosixFd own;
  if (!held.readable) {
    dirFd = Retried([&] {
      return ::openat(heldFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    });
    if (dirFd < 0) return dirFd;
    own = PosixFd(dirFd);
  } else if (held.readFrom && ::lseek(dirFd, 0, SEEK_SET) < 0) {
    return -errno;
  }
  held.readFrom = true;
  names->clear();
  std::unique_ptr<StatusesAlongTheRead> along;
  std::vector<char> chunk(kDirectoryChunk);
  std::vector<std::string_view> part;
  for (;;) {
    const ssize_t n = Retried(
        [&] { return ::getdents64(dirFd, chunk.data(), chunk.size()); });
    if (n < 0) {
      own.Close();
      return static_cast<int>(n);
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
      PosixFd lookFd(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
      if (lookFd.ok()) {
        along =
            std::make_unique<StatusesAlongTheRead>(std::move(lookFd), changes_);
        along->Add(std::vector<std::string_view>(
            names->begin(), names->end() - static_cast<long>(part.size())));
      }
    }
    if (along != nullptr) along->Add(part);
  }
  own.Close();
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
  StatusesSideBySide(dirFd, names, StatusThreads(names.size()), statuses);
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
  PosixFd dirFd(held < 0 ? held : ::fcntl(held, F_DUPFD_CLOEXEC, 0));
  if (!dirFd.ok()) return HostFiles::StartLstatEntries(dir, names);
  // The caller is one of the threads, once it takes the answers.
  return std::make_unique<StatusesAhead>(std::move(dirFd), names, threads - 1);
}

}  // namespace tolvane
