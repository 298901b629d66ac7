// SPDX-License-Identifier: MIT
// The file services' view of a directory: what a listing shows of it, the
// DOS names and host spellings of its files, whether the program may change
// it, and its free bytes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/dos_lookup.h"
#include "platform/files/dos_paths.h"
#include "platform/files/host_files.h"

namespace tolvane {

/// One entry of a directory as a listing shows it.
struct DirectoryEntry {
  ListingKey key;  ///< the 8.3 name's, or for a long-named file its alias's
  bool directory = false;
  uint64_t size = 0;
  time_t modified = 0;
};

/// Why a host name of a directory has no entry in its listing.
enum class Unlisted {
  kHidden,     ///< a hidden name: it begins with a dot
  kCaseTwin,   ///< another spelling of a DOS name, which is listed once
  kNoAlias,    ///< a long name whose every alias is taken
  kLink,       ///< a symbolic link
  kDirectory,  ///< a directory of a long name: an alias stands for files only
  kNotAFile,   ///< neither a regular file nor a directory
  kVanished,   ///< gone while the directory was listed
};

/// A host name that a listing leaves out, and why.
struct UnlistedName {
  std::string host;
  Unlisted why;
};

class DosDirectory {
 public:
  DosDirectory(HostFiles& host, DosLookup& names);
  DosDirectory(const DosDirectory&) = delete;
  DosDirectory& operator=(const DosDirectory&) = delete;

  /// The entries of the host directory `hostDir` as a listing shows them,
  /// in key order: "." and ".." first (but in the root), then each regular
  /// file and directory whose host name is a valid 8.3 name, one for each
  /// DOS name (the spelling the case rule chooses), and each other regular
  /// file under its alias; hidden names never. The names are those the
  /// lookups have read, so a run reads a directory once. An entry that
  /// vanishes while it is read is left out; any other failure raises: a
  /// listing without an entry would pass for a whole one. When `unlisted`
  /// is given, every other host name of the directory goes there with why
  /// it is left out, in no set order.
  std::vector<DirectoryEntry> ListDirectory(
      const std::string& hostDir,
      std::vector<UnlistedName>* unlisted = nullptr);
  /// The DOS name under which a listing of its directory shows the file that
  /// `name` finds: its 8.3 name, or the alias of its long host name; "" when
  /// no regular file answers to the name or the listing shows none for it.
  /// Raises what a lookup raises.
  std::string ListedName(const std::string& name);
  /// Every host name in the directory of `name` that spells its DOS name,
  /// in byte order, as the directory listed them when this process read it
  /// (looking the name up reads it) and as the program changed it since:
  /// more than one when the directory holds case twins of it (a file
  /// system that folds case lists two stored spellings alike, and each
  /// counts). A directory that may be searched but not read gives the one
  /// spelling found. Raises what a lookup raises, but for the status of
  /// the file itself, which it does not ask for.
  std::vector<std::string> Spellings(const std::string& name);
  /// Raises what making a file of the name `name` in its directory would
  /// raise for that directory, and makes nothing: 75 when the program may
  /// not write it (a refusal, a read-only file system), besides what a
  /// lookup raises.
  void CheckCanCreate(const std::string& name);
  /// The same for putting a file in the place of `name` in its directory
  /// (an install): 58 when the directory refuses the change, 75 on a
  /// read-only file system.
  void CheckCanReplace(const std::string& name);
  /// The bytes free on the file system of `hostDir`, 0 when unknown.
  uint64_t BytesFree(const std::string& hostDir);

 private:
  HostFiles& host_;
  DosLookup& names_;
};

}  // namespace tolvane
