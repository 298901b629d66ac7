// SPDX-License-Identifier: MIT
// The scratch copies beside a target: made whole under a name no other run
// can choose, locked until they are the target, and the sweep of the ones
// killed runs left.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/files/dos_lookup.h"
#include "platform/files/file_keeping.h"
#include "platform/files/host_fd.h"
#include "platform/files/host_files.h"

namespace tolvane {

/// The source of a copy beside a target: its open descriptor, the bytes
/// already read from it and not yet used, its host path for an error line
/// and its status, taken before it was read.
struct CopySource {
  int fd;
  std::string_view buffered;
  const std::string& host;
  const struct stat& status;
};

/// A whole copy beside a target under its scratch name, and the open
/// descriptor whose shared lock marks it in use until it is renamed.
struct Scratch {
  std::string host;
  HostFd fd;
};

class ScratchCopies {
 public:
  ScratchCopies(HostFiles& host, DosLookup& names);
  ScratchCopies(const ScratchCopies&) = delete;
  ScratchCopies& operator=(const ScratchCopies&) = delete;

  /// Removes the scratch copies of `targetHost` that killed runs left:
  /// every one whose lock no run holds; on a file system whose locks may not
  /// reach other machines, or that cannot lock, only those that nothing has
  /// changed for a minute.
  void RemoveLeftScratch(const std::string& targetHost);
  /// Copies `from` beside the host file of `target` into an unnamed file,
  /// with `keeping` and the source's times, put on the disk, and names it
  /// with a fresh scratch name only then. Where the file system makes no
  /// unnamed files, the copy is made under its scratch name. A copy that
  /// fails leaves nothing.
  Scratch CopyBeside(const CopySource& from, const DosEntry& target,
                     const Keeping& keeping);
  /// The copy itself beside the host file of `target`, in place of a copy
  /// of it: the open file `fd` of status `status`, whole and on the disk,
  /// which this program created and which no other program can have open
  /// for writing (its own, one name, no write bits for group or others),
  /// and only for a `keeping` that keeps its owner and group and gives no
  /// group or other write bit, since the file still has its name in the
  /// working directory meanwhile. Given the mode of `keeping`, put on the
  /// disk again if that changed it, then a
  /// fresh scratch name beside the target, as a second name. Nothing when
  /// it is no such file, or the target's directory cannot link it (another
  /// file system, or one without links): a copy is made instead. It keeps
  /// its second name from then on, so no sweep takes it for a copy a run
  /// left behind, and needs no lock.
  std::optional<Scratch> LinkBeside(int fd, const struct stat& status,
                                    const DosEntry& target,
                                    const Keeping& keeping);

 private:
  /// CopyBeside under a scratch name created exclusively from the start.
  Scratch CopyBesideNamed(const CopySource& from, const DosEntry& target,
                          const Keeping& keeping);
  /// Gives the open file `fd` a fresh scratch name beside `targetHost`,
  /// drawing again while other runs have taken the names drawn: 0 with the
  /// name in `*scratch`, or the -errno of the last link (-EEXIST when every
  /// draw was taken), with the name it tried.
  int LinkScratchName(int fd, const std::string& targetHost,
                      std::string* scratch);
  /// The bytes, owner and mode, times and flush of CopyBeside, into the
  /// open file `fd`.
  void FillCopy(const CopySource& from, int fd, const DosEntry& target,
                const Keeping& keeping);

  HostFiles& host_;
  DosLookup& names_;
};

}  // namespace tolvane
