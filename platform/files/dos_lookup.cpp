// SPDX-License-Identifier: MIT
#include "platform/files/dos_lookup.h"

#include <cerrno>
#include <vector>

#include "platform/files/dos_files_shared.h"
#include "platform/files/host_errors.h"
#include "platform/run_time_error.h"

namespace tolvane {

// Turns DOS names into host paths and reports what the host holds there. Resolve parses a name and
// walks its parts down from the host root, raising when a directory on the way is missing. The
// existence, path, directory and status queries each call it and read the entry it returns. They
// share one resolver, whose remembered spellings carry over between calls, so host files that come
// and go have to be reported to it.
DosLookup::DosLookup(HostFiles& host, std::string hostWorkingDir)
    : host_(host),
      resolver_(host),
      hostWorkingDir_(std::move(hostWorkingDir)) {}

DosEntry DosLookup::Resolve(const std::string& name, Look look) {
  DosEntry entry;
  entry.path = ParseDosPath(name, hostWorkingDir_);
  const std::vector<std::string>& parts = entry.path.parts;
  const std::vector<std::string>& known = entry.path.knownHost;

  std::string host = "/";
  bool spelled = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The leading parts covered by knownHost are joined as they stand, without asking the
    // resolver. With two known parts out of three, only the third is looked up.
    if (i < known.size()) {
      host = JoinHostPath(host, known[i]);
      continue;
    }
    const bool leaf = i + 1 == parts.size();
    if (!leaf) {
      const std::string spelling = resolver_.Resolve(host, parts[i]);
      if (spelling.empty()) {
        Raise(
            err::kPathNotFound,
            Cause("looking up", JoinHostPath(host, parts[i]), AbsentReason()));
      }
      host = JoinHostPath(host, spelling);
      continue;
    }
    // The leaf: the spelling the run has used for the name, even when the
    // file has gone since; else the host's own; else a new file's.
    host = JoinHostPath(host, resolver_.Spell(host, parts[i]));
    spelled = true;
  }
  entry.host = host;
  // A name the spelling's own status calls have just found absent is
  // absent: it is not asked for again.
  if (look == Look::kSpellingOnly ||
      (spelled && resolver_.JustFoundAbsent(entry.host))) {
    return entry;
  }

  const int rc = host_.Lstat(entry.host, &entry.status);
  if (rc == 0) {
    // Absence is an ordinary answer that leaves exists false; other failures raise, so callers
    // never mistake an unreadable entry for a missing one.
    entry.exists = true;
  } else if (rc != -ENOENT) {
    RaiseHostError(rc, HostUse::kDirectory, "looking up", entry.host);
  }
  return entry;
}

bool DosLookup::Exists(const std::string& name) {
  const DosEntry entry = Resolve(name);
  return entry.exists && S_ISREG(entry.status.st_mode);
}

std::string DosLookup::HostPath(const std::string& name) {
  return Resolve(name).host;
}

std::string DosLookup::DirectoryHostPath(const std::string& name) {
  const DosEntry entry = Resolve(name);
  if (!entry.exists || !S_ISDIR(entry.status.st_mode)) {
    Raise(err::kFileNotFound,
          Cause("looking up", entry.host,
                entry.exists ? "not a directory" : AbsentReason()));
  }
  return entry.host;
}

std::optional<struct stat> DosLookup::Status(const std::string& name) {
  const DosEntry entry = Resolve(name);
  if (!entry.exists) return std::nullopt;
  return entry.status;
}

void DosLookup::RemoveHostFile(const std::string& hostPath) {
  // The index drops the path only once the unlink has succeeded; a failure is neither raised nor
  // reported to the caller.
  if (host_.Unlink(hostPath) == 0) resolver_.Removed(hostPath);
}

void CheckSameDrive(const std::string& to) {
  // Only a capital letter other than C raises; whatever else DriveOf gives passes.
  if (const char drive = DriveOf(to);
      drive >= 'A' && drive <= 'Z' && drive != 'C') {
    Raise(err::kRenameAcrossDisks, "moving a file to " + to + ": drive " +
                                       std::string(1, drive) +
                                       ": is another drive than C:");
  }
}

}  // namespace tolvane
