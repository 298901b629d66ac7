// SPDX-License-Identifier: MIT
// The one owner of a descriptor of the host files: every file and directory
// the file services open is held by one, so a throw between the open and the
// close leaves nothing open.
#pragma once

#include "platform/files/host_files.h"
#include "platform/files/owned_fd.h"

namespace tolvane {

/// Closes through the host that opened the descriptor.
struct HostClose {
  HostFiles* host = nullptr;
  int operator()(int fd) const { return host->Close(fd); }
};

/// An open descriptor of the host files, or the -errno of an open that
/// failed; closed through its host when it goes unless it was closed or
/// given up before.
class HostFd : public OwnedFd<HostClose> {
 public:
  HostFd(HostFiles& host, int fd) : OwnedFd(fd, HostClose{&host}) {}
};

}  // namespace tolvane
