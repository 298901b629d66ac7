// SPDX-License-Identifier: MIT
// The file service's table of open files and its names: each DOS name
// resolved to its host spelling, the index of spellings kept current.
#include "platform/files/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "platform/files/dos_files_shared.h"
#include "platform/files/dos_paths.h"
#include "platform/files/file_copy.h"
#include "platform/files/host_errors.h"
#include "platform/files/line_rule.h"
#include "platform/files/name_resolver.h"
#include "platform/run_time_error.h"
#include "platform/write_loop.h"

namespace tolvane {

DosFiles::DosFiles(HostFiles& host, std::string hostWorkingDir)
    : host_(host),
      resolver_(host),
      hostWorkingDir_(std::move(hostWorkingDir)),
      directoryLock_(host_, hostWorkingDir_) {}

DosFiles::~DosFiles() {
  CloseAll();
  directoryLock_.Release();
}

int DosFiles::NextFreeFile() const {
  int number = 1;
  while (open_.count(number) != 0) ++number;
  return number;
}

void DosFiles::CheckFree(int number) const {
  if (number < 1 || open_.count(number) != 0) {
    Raise(err::kIllegalFunctionCall,
          "file number " + std::to_string(number) + " is in use");
  }
}

DosFiles::OpenFile& DosFiles::Find(int number) {
  const auto it = open_.find(number);
  if (it == open_.end()) {
    Raise(err::kIllegalFunctionCall,
          "file number " + std::to_string(number) + " is not open");
  }
  return *it->second;
}

DosFiles::Entry DosFiles::Resolve(const std::string& name, Look look) {
  Entry entry;
  entry.path = ParseDosPath(name, hostWorkingDir_);
  const std::vector<std::string>& parts = entry.path.parts;
  const std::vector<std::string>& known = entry.path.knownHost;

  std::string host = "/";
  bool spelled = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i < known.size()) {
      host = JoinHostPath(host, known[i]);
      continue;
    }
    const bool leaf = i + 1 == parts.size();
    if (!leaf) {
      const std::string spelling = resolver_.Resolve(host, parts[i]);
      if (spelling.empty()) {
        Raise(err::kPathNotFound,
              Cause("looking up", JoinHostPath(host, parts[i]), Missing()));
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
    entry.exists = true;
  } else if (rc != -ENOENT) {
    RaiseHostError(rc, HostUse::kDirectory, "looking up", entry.host);
  }
  return entry;
}

bool DosFiles::Exists(const std::string& name) {
  const Entry entry = Resolve(name);
  return entry.exists && S_ISREG(entry.status.st_mode);
}

std::string DosFiles::HostPath(const std::string& name) {
  return Resolve(name).host;
}

std::string DosFiles::DirectoryHostPath(const std::string& name) {
  const Entry entry = Resolve(name);
  if (!entry.exists || !S_ISDIR(entry.status.st_mode)) {
    Raise(err::kFileNotFound,
          Cause("looking up", entry.host,
                entry.exists ? "not a directory" : Missing()));
  }
  return entry.host;
}

std::optional<struct stat> DosFiles::Status(const std::string& name) {
  const Entry entry = Resolve(name);
  if (!entry.exists) return std::nullopt;
  return entry.status;
}

void DosFiles::RemoveHostFile(const std::string& hostPath) {
  if (host_.Unlink(hostPath) == 0) resolver_.Removed(hostPath);
}

void DosFiles::ForgetNames() { resolver_.Forget(); }

void DosFiles::LockWorkingDirectory(std::chrono::milliseconds limit) {
  directoryLock_.Take(limit);
}

}  // namespace tolvane
