// SPDX-License-Identifier: MIT
// Opening files: for reading, writing, appending and update, each with the
// sharing DOS gives it, a planted link or another program's file refused.
#pragma once

#include <string>

#include "platform/files/dos_lookup.h"
#include "platform/files/host_fd.h"
#include "platform/files/host_files.h"
#include "platform/files/open_files.h"

namespace tolvane {

class DosOpen {
 public:
  DosOpen(HostFiles& host, DosLookup& names, OpenFiles& open);
  DosOpen(const DosOpen&) = delete;
  DosOpen& operator=(const DosOpen&) = delete;

  /// Opens an existing file for reading with exclusive sharing.
  /// 53 absent, 76 directory absent, 70 held by another program, 75 refused
  /// (a file its owner may not read among them, whoever runs the program).
  void OpenForReading(int number, const std::string& name);
  /// Creates an empty file for writing with exclusive sharing. An existing
  /// file is removed first and the new one created exclusively, so nothing
  /// but a file this program made is ever written. 76 directory absent, 70
  /// held, 75 read-only, no regular file or refused (its removal too), 67
  /// no handle.
  void OpenForWriting(int number, const std::string& name);
  /// Opens a file for writing at its end with exclusive sharing, creating
  /// an absent one afresh; its bytes are kept. An existing file is written
  /// in place only when it is the runner's own and has no other name: 75
  /// otherwise. Raises what OpenForWriting raises.
  void OpenForAppending(int number, const std::string& name);
  /// Raises what opening `name` for reading would, without a lock and
  /// without keeping it open: 53 absent, 76 directory absent, 75 refused.
  void CheckReadable(const std::string& name);
  /// Opens for reading and writing with no sharing clause, creating an
  /// absent file; falls back to write-only, then read-only access. A file
  /// neither readable nor writable by its owner is refused: 75.
  void OpenForUpdate(int number, const std::string& name);

 private:
  /// Takes an opened descriptor on as file `number`, checking that it is a
  /// regular file and locking it when `access` says so; closes it on
  /// failure.
  void Adopt(int number, HostFd fd, const std::string& hostPath,
             FileAccess access);
  /// 75 when `entry` names something that cannot be written: no regular
  /// file, or a read-only one.
  void CheckWritable(const DosEntry& entry);
  /// Removes the regular file `hostPath` so that it can be made afresh: 70
  /// when another program holds it, what a delete raises when it cannot go.
  void RemoveBeforeWriting(const std::string& hostPath);
  /// Creates the file of `entry` afresh (exclusively, no link followed, with
  /// the host's `flags` besides) as file `number`, locked, after removing
  /// what stood under its name.
  void OpenFresh(int number, const DosEntry& entry, int flags);
  /// Closes file `number`, just opened without a lock on `hostPath`, and
  /// raises 70 when another program holds the file locked.
  void RefuseIfHeld(int number, const std::string& hostPath);

  HostFiles& host_;
  DosLookup& names_;
  OpenFiles& open_;
};

}  // namespace tolvane
