// SPDX-License-Identifier: MIT
// The owner of a descriptor the real host opens for itself, below the host
// calls (HostFd owns those the file services open through them).
#pragma once

#include <unistd.h>

namespace tolvane {

/// A descriptor the real host opened for itself (a directory it holds or
/// reads, a file of /proc), or the result of an open that failed; closed
/// when it goes unless it was closed or given up before, so that a throw or
/// an early return leaves nothing open.
class PosixFd {
 public:
  PosixFd() = default;
  explicit PosixFd(int fd) : fd_(fd) {}
  ~PosixFd() { Close(); }
  PosixFd(const PosixFd&) = delete;
  PosixFd& operator=(const PosixFd&) = delete;
  PosixFd(PosixFd&& other) noexcept : fd_(other.Release()) {}
  PosixFd& operator=(PosixFd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.Release();
    }
    return *this;
  }

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  /// Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  /// Closes the descriptor now, once: close(2) is not retried, since on
  /// Linux the descriptor is gone either way.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace tolvane
