// SPDX-License-Identifier: MIT
// The one shape of an owned descriptor: held by one owner at a time, moved
// on but never copied, and closed by its closer once when it goes, so that
// a throw or an early return between the open and the close leaves nothing
// open. HostFd and PosixFd differ only in what closes them.
#pragma once

#include <utility>

namespace tolvane {

/// An open descriptor, or the -errno of an open that failed; closed by
/// `Closer` (called with the descriptor, giving 0 or -errno) when it goes
/// unless it was closed or given up before.
template <typename Closer>
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1, Closer closer = Closer()) noexcept
      : closer_(std::move(closer)), fd_(fd) {}
  ~OwnedFd() { Close(); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd(OwnedFd&& other) noexcept
      : closer_(other.closer_), fd_(other.Release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      Close();
      closer_ = other.closer_;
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
  /// Closes the descriptor now, once: 0, or -errno when the close fails
  /// (on Linux the descriptor is gone either way, so it is not retried).
  /// Closing twice does nothing.
  int Close() {
    if (fd_ < 0) return 0;
    const int rc = closer_(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  Closer closer_;
  int fd_;
};

}  // namespace tolvane
