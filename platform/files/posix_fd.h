// SPDX-License-Identifier: MIT
// The owner of a descriptor the real host opens for itself, below the host
// calls (HostFd owns those the file services open through them).
#pragma once

#include <unistd.h>

#include <cerrno>

#include "platform/files/owned_fd.h"

namespace tolvane {

/// Closes with close(2) itself, never through a host: the real host's own
/// descriptors go while the host is being destroyed.
struct PosixClose {
  int operator()(int fd) const { return ::close(fd) < 0 ? -errno : 0; }
};

/// A descriptor the real host opened for itself (a directory it holds or
/// reads, a file of /proc), or the result of an open that failed.
class PosixFd : public OwnedFd<PosixClose> {
 public:
  using OwnedFd::OwnedFd;
};

}  // namespace tolvane
