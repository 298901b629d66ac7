// SPDX-License-Identifier: MIT
#include "platform/files/host_fd.h"

namespace tolvane {

// Closes a descriptor once: assignment closes its own before taking the other's, and a repeated
// Close returns 0.
HostFd& HostFd::operator=(HostFd&& other) noexcept {
  if (this != &other) {
    Close();
    host_ = other.host_;
    fd_ = other.Release();
  }
  return *this;
}

int HostFd::Close() {
  if (fd_ < 0) return 0;
  const int rc = host_->Close(fd_);
  fd_ = -1;
  return rc;
}

}  // namespace tolvane
