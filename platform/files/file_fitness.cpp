// SPDX-License-Identifier: MIT
#include "platform/files/file_fitness.h"

#include <cerrno>

#include "platform/files/host_errors.h"
#include "platform/files/host_files.h"
#include "platform/run_time_error.h"

namespace tolvane {

bool IsReadOnly(const struct stat& status) {
  return (status.st_mode & S_IWUSR) == 0;
}

bool IsUnreadable(const struct stat& status) {
  return (status.st_mode & S_IRUSR) == 0;
}

std::string_view UnfitFor(const struct stat& status, FileNeed need) {
  if (!S_ISREG(status.st_mode)) return kNotAFile;
  if (need == FileNeed::kReadable && IsUnreadable(status)) return kUnreadable;
  // Whoever may write a directory may link into it any file of its file
  // system: a second name of a file that others may not read would hand its
  // bytes on to whoever reads the copy.
  if (need == FileNeed::kReadable && status.st_nlink > 1 &&
      (status.st_mode & S_IROTH) == 0) {
    return kLinkedPrivate;
  }
  if (need == FileNeed::kWritable && IsReadOnly(status)) return kReadOnly;
  return {};
}

void CheckRegular(const struct stat& status, FileNeed need,
                  std::string_view doing, std::string_view hostPath) {
  if (const std::string_view reason = UnfitFor(status, need); !reason.empty()) {
    Raise(err::kPathFileAccessError, Cause(doing, hostPath, reason));
  }
}

void RaiseNotAFile(std::string_view doing, std::string_view hostPath) {
  Raise(err::kPathFileAccessError, Cause(doing, hostPath, kNotAFile));
}

std::string AbsentReason() { return HostReason(ENOENT); }

}  // namespace tolvane
