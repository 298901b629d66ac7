// SPDX-License-Identifier: MIT
// The DOS file services on the host, room by room: drive C: is the host
// root, names are looked up without regard to case, files are numbered from
// 1, and every failure raises the DOS run-time error number. Each room is a
// class of one job; a caller uses the room it needs (`files.io.ReadLine`).
#pragma once

#include <string>

#include "platform/files/directory_lock.h"
#include "platform/files/dos_copy.h"
#include "platform/files/dos_directory.h"
#include "platform/files/dos_entries.h"
#include "platform/files/dos_lookup.h"
#include "platform/files/dos_open.h"
#include "platform/files/dos_read_write.h"
#include "platform/files/dos_replace.h"
#include "platform/files/host_files.h"
#include "platform/files/open_files.h"

namespace tolvane {

class DosFiles {
 public:
  /// `hostWorkingDir` is the host path of the current directory (an absolute
  /// path); the program's own working directory in production.
  DosFiles(HostFiles& host, std::string hostWorkingDir);
  /// Closes every open file, then lets the working directory's lock go.
  ~DosFiles();
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

  /// DOS names looked up on the host, and the index of host spellings.
  DosLookup names;
  /// The table of open files and their closes.
  OpenFiles open;
  /// Opening files with the sharing DOS gives them.
  DosOpen opening;
  /// The line and item readers and the writers of open files.
  DosReadWrite io;
  /// Copying and comparing the bytes of open files.
  DosCopy copy;
  /// Delete and rename.
  DosEntries entries;
  /// A file put in the place of a target in one step.
  DosReplace replace;
  /// What a listing shows of a directory, and whether it may be changed.
  DosDirectory directory;
  /// The working directory's lock for this run, from every machine that
  /// shares the directory (see DirectoryLock).
  DirectoryLock lock;
};

}  // namespace tolvane
