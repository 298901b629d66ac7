// SPDX-License-Identifier: MIT
// The careful copy of one host file to another: the bytes, put on the disk,
// then the mode and the times, then the close; a copy that fails at any step
// is removed, and no descriptor is left open on any path.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/files/host_fd.h"
#include "platform/files/host_files.h"
#include "platform/write_loop.h"

namespace tolvane {

/// How the copy is made.
struct CopyPlan {
  /// Flags of both opens besides the access mode (O_CLOEXEC, O_NOFOLLOW...).
  int openFlags = 0;
  /// How the copy is created: O_CREAT with O_TRUNC, or with O_EXCL.
  int createFlags = 0;
  mode_t createMode = 0666;
  /// The source's permission bits (never its set-id or sticky bits) go
  /// onto the copy.
  bool keepMode = false;
  /// Both files are locked (exclusive, without waiting) as soon as they are
  /// open, and the copy is emptied only once its lock is held, so a file
  /// that another program holds is neither read nor touched. createFlags
  /// then must not hold O_TRUNC.
  bool lock = false;
};

/// Where a copy failed.
enum class CopyStep {
  kNone,
  kOpenSource,
  kOpenCopy,
  kCopy,  ///< any later step: the copy was made and has been removed
};

struct CopyResult {
  CopyStep failedAt = CopyStep::kNone;
  int error = 0;  ///< the errno of the failure, 0 when the copy is whole
};

/// Copies host file `from` to `to`: the locks when the plan asks for them,
/// the bytes, a sync, the mode when the plan keeps it, the source's access
/// and modification times, the close. A lock held elsewhere fails the open
/// of that file with EWOULDBLOCK.
/// When any step after the copy was opened fails, the copy is unlinked.
CopyResult CopyHostFile(HostFiles& host, const std::string& from,
                        const std::string& to, const CopyPlan& plan);

/// The write call of the open file `fd` of `host`, for WriteAllThrough and
/// the copies below.
WriteCall WritesTo(HostFiles& host, int fd);

/// Copies the bytes of open file `from` until its end through `write` (see
/// WriteAllThrough); 0 or the errno.
int CopyBytes(HostFiles& host, int from, const WriteCall& write);

/// Copies what is left of open file `from` through `write`: `buffered`, the
/// bytes already read from it and not yet used, then the rest until its
/// end; 0 or the errno.
int CopyRest(HostFiles& host, int from, std::string_view buffered,
             const WriteCall& write);

/// Gives the open file `fd` the access and modification times of status
/// `like`: 0, or -errno.
int SetTimesOf(HostFiles& host, int fd, const struct stat& like);

}  // namespace tolvane
