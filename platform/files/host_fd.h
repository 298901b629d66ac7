// SPDX-License-Identifier: MIT
// The one owner of a descriptor of the host files: every file and directory
// the file services open is held by one, so a throw between the open and the
// close leaves nothing open.
#pragma once

#include "platform/files/host_files.h"

namespace tolvane {

/// An open descriptor of the host files, or the -errno of an open that
/// failed; closed when it goes unless it was closed or given up before.
class HostFd {
 public:
  HostFd(HostFiles& host, int fd) : host_(&host), fd_(fd) {}
  ~HostFd() { Close(); }
  HostFd(const HostFd&) = delete;
  HostFd& operator=(const HostFd&) = delete;
  HostFd(HostFd&& other) noexcept : host_(other.host_), fd_(other.Release()) {}
  HostFd& operator=(HostFd&& other) noexcept;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  /// Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  /// Closes the descriptor now; 0, or -errno when the close fails (the
  /// descriptor is gone either way). Closing twice does nothing.
  int Close();

 private:
  HostFiles* host_;
  int fd_;
};

}  // namespace tolvane
