// SPDX-License-Identifier: MIT
// The status calls the real host begins while it reads a large directory:
// threads look the names up as each part of the directory arrives, and a
// listing of it takes the answers later in its own order, looking afresh
// what the program has changed since.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/host_files.h"
#include "platform/files/posix_fd.h"
#include "platform/files/posix_host_files.h"
#include "platform/files/worker_threads.h"

namespace tolvane {

/// The status of every name of a directory, looked up by threads that take
/// the names as each part of the directory is read and go on while the
/// program does; a listing takes them in its own order.
class StatusesAlongTheRead : public StatusesRead {
 public:
  /// Looks the names up from the open directory `dirFd`, which it closes.
  StatusesAlongTheRead(PosixFd dirFd,
                       std::shared_ptr<PosixHostFiles::Changes> changes);
  ~StatusesAlongTheRead() override;
  StatusesAlongTheRead(const StatusesAlongTheRead&) = delete;
  StatusesAlongTheRead& operator=(const StatusesAlongTheRead&) = delete;

  /// Adds the names of one part of the directory, and more threads as the
  /// names call for them.
  void Add(std::vector<std::string_view> names);
  /// The directory is read whole: the threads end once every name is done.
  void ReadWhole();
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
  void StartWorkers();

  /// Whether a thread waits for more names while the directory is read.
  enum class Waiting { kForMoreNames, kNever };

  /// Claims stretches of names and looks them up. A thread of the crew
  /// waits for more names until the directory is read whole, and ends once
  /// the answers are taken; the program's own thread (which waits never)
  /// ends when none is left to claim.
  void Work(Waiting waiting) noexcept;

  void LookUp(const char* name, Looked& looked) const;

  /// Tells the threads the answers are taken: each stops after the name it
  /// holds, and none is waited for, not even one that waits for a processor.
  void Taken();

  /// Ends the threads.
  void Stop();

  /// Every name of a path, the directories on its way included: a change
  /// inside a subdirectory changes the subdirectory too.
  std::vector<std::string_view> TouchedNames() const;

  PosixFd dirFd_;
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
  /// The processors the process may run on, once asked; 0 before.
  unsigned processors_ = 0;
};

}  // namespace tolvane
