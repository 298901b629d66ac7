// SPDX-License-Identifier: MIT
#include "platform/files/file_keeping.h"

#include <cerrno>

#include "platform/files/host_errors.h"

namespace tolvane {

Keeping KeepingOf(const struct stat& like) {
  return {.giveOwner = true,
          .owner = like.st_uid,
          .group = like.st_gid,
          .mode = static_cast<mode_t>(like.st_mode & 0777)};
}

void GiveKeeping(HostFiles& host, int fd, const std::string& hostPath,
                 const Keeping& keeping) {
  // The owner first, then the mode. A runner that may not give the file
  // away (not root, another owner) still installs it, with the old file's
  // bits. Set-id and sticky bits are never given: the bytes may be anyone's
  // who can write a screen.
  // The mode is given unless the status read here shows it already, with
  // no set-id or sticky bit, and no change of owner came since.
  bool modeGiven = false;
  if (keeping.giveOwner) {
    struct stat status {};
    if (const int rc = host.Stat(fd, &status); rc < 0) {
      RaiseHostError(rc, HostUse::kReadData, "reading the status of", hostPath);
    }
    modeGiven = (status.st_mode & 07777) == (keeping.mode & 0777);
    if (status.st_uid != keeping.owner || status.st_gid != keeping.group) {
      modeGiven = false;
      int rc = host.Chown(fd, keeping.owner, keeping.group);
      // Not the owner: the group alone, where the runner belongs to it.
      if (rc == -EPERM && status.st_gid != keeping.group) {
        rc = host.Chown(fd, static_cast<uid_t>(-1), keeping.group);
      }
      if (rc < 0 && rc != -EPERM) {
        RaiseHostError(rc, HostUse::kWriteData, "giving the owner of",
                       hostPath);
      }
    }
  }
  if (modeGiven) return;
  if (const int rc = host.Chmod(fd, keeping.mode & 0777); rc < 0) {
    RaiseHostError(rc, HostUse::kWriteData, "giving the mode of", hostPath);
  }
}

}  // namespace tolvane
