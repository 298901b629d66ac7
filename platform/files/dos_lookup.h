// SPDX-License-Identifier: MIT
// The file services' names: each DOS name looked up on the host (drive C:
// is the host root, names are found without regard to case), and the index
// of host spellings that every create, rename and delete keeps current.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/files/dos_paths.h"
#include "platform/files/host_files.h"
#include "platform/files/name_resolver.h"

namespace tolvane {

/// A DOS name found on the host: its full DOS path, its host path, and what
/// the host holds there.
struct DosEntry {
  DosPath path;
  std::string host;
  bool exists = false;
  struct stat status {};
};

class DosLookup {
 public:
  /// `hostWorkingDir` is the host path of the current directory (an absolute
  /// path); the program's own working directory in production.
  DosLookup(HostFiles& host, std::string hostWorkingDir);
  DosLookup(const DosLookup&) = delete;
  DosLookup& operator=(const DosLookup&) = delete;

  /// The host path of the current directory.
  const std::string& WorkingHostDir() const { return hostWorkingDir_; }

  /// Whether Resolve asks the host for the status of what it finds.
  enum class Look { kStatus, kSpellingOnly };
  /// Looks `name` up: 64 for a name no file can have, 68 for a drive other
  /// than C:, 76 for a missing directory, what the host gives for a status
  /// that cannot be had. With kSpellingOnly, the host path alone is found
  /// (entry.exists stays false), and no status of the file is asked for.
  DosEntry Resolve(const std::string& name, Look look = Look::kStatus);
  /// True when a file (not a directory or anything else) of the name exists.
  bool Exists(const std::string& name);
  /// The host path for a DOS name: the existing entry's host spelling, or
  /// the path a new file of that name is created under. Raises what Resolve
  /// raises.
  std::string HostPath(const std::string& name);
  /// The host path of the directory `name`; 53 when it names no directory,
  /// else what HostPath raises.
  std::string DirectoryHostPath(const std::string& name);
  /// The status of what `name` names, or nothing when nothing has that
  /// name. Raises what HostPath raises, and 57 or 75 when the status cannot
  /// be had.
  std::optional<struct stat> Status(const std::string& name);

  /// Another program has run and may have changed any directory: names are
  /// read afresh when next needed.
  void ForgetNames() { resolver_.Forget(); }
  /// The index follows a host file made or removed by the file services.
  void Added(const std::string& hostPath) { resolver_.Added(hostPath); }
  void Removed(const std::string& hostPath) { resolver_.Removed(hostPath); }
  /// Removes a host file the file services made or wrote, when it can.
  void RemoveHostFile(const std::string& hostPath);
  /// The names of host directories as this run has read them.
  NameResolver& Resolver() { return resolver_; }

 private:
  HostFiles& host_;
  NameResolver resolver_;
  std::string hostWorkingDir_;
};

/// 74 when `to` names a drive other than C:, the only drive.
void CheckSameDrive(const std::string& to);

}  // namespace tolvane
