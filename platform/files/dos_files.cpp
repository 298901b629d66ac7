// SPDX-License-Identifier: MIT
#include "platform/files/dos_files.h"

#include <utility>

namespace tolvane {

// Members are initialised in the order the class declares them, so names and open must stay
// declared ahead of the rooms built on them, and names ahead of lock.
DosFiles::DosFiles(HostFiles& host, std::string hostWorkingDir)
    : names(host, std::move(hostWorkingDir)),
      open(host, names),
      opening(host, names, open),
      io(host, open),
      copy(host, open),
      entries(host, names, open),
      replace(host, names, open, entries),
      directory(host, names),
      lock(host, names.WorkingHostDir()) {}

DosFiles::~DosFiles() {
  open.CloseAll();
  lock.Release();
}

}  // namespace tolvane
