// SPDX-License-Identifier: MIT
// Changing a directory's entries: delete and rename (a move between file
// systems copies the bytes, then removes the old name), each rename put on
// the disk with the directories it changed.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/files/dos_lookup.h"
#include "platform/files/host_files.h"
#include "platform/files/open_files.h"

namespace tolvane {

/// Which directories of a rename are put on the disk: the new name's and
/// the old name's.
struct RenameFlush {
  bool fresh;
  bool old;
};

class DosEntries {
 public:
  DosEntries(HostFiles& host, DosLookup& names, OpenFiles& open);
  DosEntries(const DosEntries&) = delete;
  DosEntries& operator=(const DosEntries&) = delete;

  /// Deletes a file (a read-only one too is refused: 75); 53 when none, its
  /// cause ENOENT.
  void Delete(const std::string& name);
  /// The status of the file the last Delete removed, as it was found just
  /// before; nothing when that file was one an open for update had made,
  /// or when the last Delete failed.
  std::optional<struct stat> LastRemoved() const { return lastRemoved_; }
  /// Renames or moves a file within drive C:. 53 old absent, 76 directory
  /// absent, 58 new name taken or refused, 74 other drive, 5 otherwise.
  void Rename(const std::string& from, const std::string& to);

  /// After `old` has taken the name `fresh` on the host: the name index
  /// follows, and the directories `flush` names are put on the disk (the
  /// old one only when it is another).
  void Renamed(const DosEntry& old, const DosEntry& fresh, RenameFlush flush);

 private:
  /// A rename between two host file systems: copies, then deletes the old.
  void MoveAcross(const DosEntry& from, const DosEntry& to);
  /// Copies the bytes, mode and times of `from` to a new host file `toHost`
  /// and flushes them; a partial copy is removed.
  void CopyAcross(const DosEntry& from, const std::string& toHost);

  HostFiles& host_;
  DosLookup& names_;
  OpenFiles& open_;
  std::optional<struct stat> lastRemoved_;
};

/// Puts the renames in the host directory `hostDir` on the disk; nothing
/// where the program may search it but not read it, or where its file
/// system cannot flush a directory.
void SyncDirectory(HostFiles& host, const std::string& hostDir);

}  // namespace tolvane
