// SPDX-License-Identifier: MIT
// Putting a file in the place of a target in one step: the install of a
// checked copy, and the close of a file the program wrote over the file it
// replaces. The target is replaced, never removed first, so a cut leaves
// either the old file or the new one.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/files/dos_entries.h"
#include "platform/files/dos_lookup.h"
#include "platform/files/dos_scratch.h"
#include "platform/files/host_files.h"
#include "platform/files/open_files.h"

namespace tolvane {

class DosReplace {
 public:
  DosReplace(HostFiles& host, DosLookup& names, OpenFiles& open,
             DosEntries& entries);
  DosReplace(const DosReplace&) = delete;
  DosReplace& operator=(const DosReplace&) = delete;

  /// Puts a copy of the open file `from` (the rest of its bytes, its access
  /// and modification times) in the place of `to` in one step. The copy is
  /// built through its own descriptor in the directory of `to`, as a file
  /// with no name or under a scratch name drawn at random and created
  /// exclusively, filled from the descriptor of `from`, given its owner,
  /// group and mode, put on the disk, and only that name is renamed over
  /// `to`; nothing is ever renamed from the directory of `from`. A file
  /// `from` that this program made, on the disk and read no further, goes
  /// over `to` itself where it can (ScratchCopies::LinkBeside): under a
  /// second name beside `to`, renamed the same way. The copy
  /// takes the owner, group and permission bits of the file it replaces, or
  /// of `emptied` (the status of a file of the name that was removed empty
  /// just before) when none stands there; a new one takes the permission
  /// bits of the file `screen`, and the runner's owner. Set-id and sticky
  /// bits are never given. Scratch copies of `to` that no run holds are
  /// removed first. Once `to` is replaced, its directory is flushed and
  /// `from` is closed and its name removed; `from` is closed whatever the
  /// outcome. 76 directory absent, 75 when the file it would replace is
  /// read-only or no file, 74 other drive, 58 refused, 5 otherwise.
  void InstallCopy(int from, const std::string& to, const std::string& screen,
                   const std::optional<struct stat>& emptied);
  /// Closes the open file `number`, written where the program made it, and
  /// puts it in the place of `to` in its own directory in one step (a
  /// rename across file systems is 74); then the directories are flushed. A
  /// replaced file's owner, group and permission bits are given through the
  /// descriptor held, before the close. What fails leaves the file closed
  /// under its own name.
  void CloseReplacing(int number, const std::string& to);
  /// CloseReplacing without flushing the directory: for a file the program
  /// makes afresh on every run before it reads it, where a cut that loses
  /// the rename loses nothing.
  void CloseReplacingUnflushed(int number, const std::string& to);
  /// Raises what InstallCopy raises for the file it would replace: 75 when
  /// a file of the name is read-only or is no file.
  void CheckReplaceable(const std::string& name);

 private:
  /// Whether the directories of a replace are put on the disk.
  enum class DirectoryFlush { kFlush, kLeave };
  void CloseReplacingFile(int number, const std::string& to,
                          DirectoryFlush flush);
  /// Renames the whole copy `scratch` over `target`, lets its descriptor go
  /// and flushes the target's directory; a copy that cannot take the
  /// target's place is removed.
  void PutInPlace(Scratch scratch, const DosEntry& target);
  void CheckReplaceable(const DosEntry& entry);

  HostFiles& host_;
  DosLookup& names_;
  OpenFiles& open_;
  DosEntries& entries_;
  ScratchCopies scratch_;
};

}  // namespace tolvane
