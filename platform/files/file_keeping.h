// SPDX-License-Identifier: MIT
// What a file made to take a target's place is given besides its bytes and
// times: the permission bits, and the owner and group of the file it stands
// in for, as far as the runner may give them; set-id and sticky bits never.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/files/host_files.h"

namespace tolvane {

struct Keeping {
  /// Whether `owner` and `group` are given at all.
  bool giveOwner = false;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0600;
};

/// The keeping of a file that stands in for one of status `like`: its
/// owner, group and permission bits, set-id and sticky bits left out.
Keeping KeepingOf(const struct stat& like);

/// Gives the open file `fd`, named `hostPath` in an error line, what
/// `keeping` says: the owner and group first, as far as the runner may give
/// them, then the mode. 75 or 57 when the host refuses otherwise.
void GiveKeeping(HostFiles& host, int fd, const std::string& hostPath,
                 const Keeping& keeping);

}  // namespace tolvane
