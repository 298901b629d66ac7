// SPDX-License-Identifier: MIT
// Reading and writing open files: the line and item readers, the writers in
// blocks, the flush, and the closes.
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

#include "platform/files/dos_files.h"
#include "platform/files/dos_files_shared.h"
#include "platform/files/dos_paths.h"
#include "platform/files/file_copy.h"
#include "platform/files/host_errors.h"
#include "platform/files/line_rule.h"
#include "platform/files/name_resolver.h"
#include "platform/run_time_error.h"
#include "platform/write_loop.h"

namespace tolvane {

void DosFiles::FlushToDisk(int number) {
  OpenFile& file = Find(number);
  if (!file.out.empty()) file.Flush();
  if (const int rc = host_.Sync(file.fd); rc < 0) {
    RaiseHostError(rc, HostUse::kWriteData, "flushing", file.hostPath);
  }
}

void DosFiles::Empty(int number) {
  OpenFile& file = Find(number);
  file.out.clear();
  if (const int rc = host_.Truncate(file.fd); rc < 0) {
    RaiseHostError(rc, HostUse::kWriteData, "emptying", file.hostPath);
  }
}

int32_t DosFiles::Length(int number) {
  OpenFile& file = Find(number);
  if (!file.out.empty()) file.Flush();
  struct stat status;
  if (const int rc = host_.Stat(file.fd, &status); rc < 0) {
    RaiseHostError(rc, HostUse::kReadData, "reading the length of",
                   file.hostPath);
  }
  return static_cast<int32_t>(
      std::min<off_t>(status.st_size, std::numeric_limits<int32_t>::max()));
}

bool DosFiles::AtEnd(int number) {
  OpenFile& file = Find(number);
  if (!file.canRead)
    Raise(err::kIllegalFunctionCall, NotOpenFor("reading", file));
  return file.Peek() < 0;
}

std::string DosFiles::ReadLine(int number) {
  OpenFile& file = Find(number);
  if (!file.canRead)
    Raise(err::kIllegalFunctionCall, NotOpenFor("reading", file));
  if (file.Peek() < 0) {
    Raise(err::kInputPastEndOfFile,
          Cause("reading", file.hostPath, "nothing is left to read"));
  }
  // Peek reads the next block when one is used up, and stops at a Ctrl-Z.
  std::string line;
  LineCut cut;
  while (!cut.ended() && file.Peek() >= 0) {
    const std::string_view rest(file.in.data() + file.inPos,
                                file.in.size() - file.inPos);
    file.inPos += cut.Take(rest, line);
  }
  return line;
}

std::string DosFiles::ReadItem(int number) {
  OpenFile& file = Find(number);
  if (!file.canRead)
    Raise(err::kIllegalFunctionCall, NotOpenFor("reading", file));
  file.SkipBlanks();
  if (file.Peek() < 0) {
    Raise(err::kInputPastEndOfFile,
          Cause("reading", file.hostPath, "nothing is left to read"));
  }

  std::string item;
  if (file.Peek() == '"') {
    // Up to the next quote, line ends included; then blanks, and a comma or
    // a line end that closes the item.
    file.Get();
    for (int c; (c = file.Get()) >= 0 && c != '"';) {
      if (c != 0) item += static_cast<char>(c);
    }
    file.SkipBlanks();
    if (file.Peek() == ',') {
      file.Get();
    } else if (file.Peek() == kCr) {
      file.TakeLineEnd();
    }
    return item;
  }

  for (int c; (c = file.Peek()) >= 0;) {
    if (c == ',') {
      file.Get();
      break;
    }
    if (c == kCr) {
      file.TakeLineEnd();
      break;
    }
    file.Get();
    if (c == kLf) {
      // A LF, and a CR right after it, are dropped and end nothing.
      if (file.Peek() == kCr) file.Get();
      continue;
    }
    if (c != 0) item += static_cast<char>(c);
  }
  const size_t first = item.find_first_not_of("\t\n");
  if (first == std::string::npos) return "";
  const size_t last = item.find_last_not_of(' ');
  return item.substr(first, last + 1 - first);
}

void DosFiles::WriteLine(int number, std::string_view text) {
  OpenFile& file = Find(number);
  if (!file.canWrite)
    Raise(err::kIllegalFunctionCall, NotOpenFor("writing", file));
  file.out.append(text);
  file.out += kCr;
  file.out += kLf;
  if (file.out.size() >= kWriteBlock) file.Flush();
}

void DosFiles::Write(int number, std::string_view text) {
  OpenFile& file = Find(number);
  if (!file.canWrite) {
    Raise(err::kIllegalFunctionCall, NotOpenFor("writing", file));
  }
  // A text of a block or more, with nothing pending, goes out as it is.
  if (file.out.empty() && text.size() >= kWriteBlock) {
    file.WriteThrough(text);
    return;
  }
  file.out.append(text);
  if (file.out.size() >= kWriteBlock) file.Flush();
}

void DosFiles::WriteToOutput(int fd, std::string_view bytes) {
  const int error = WriteAllThrough(
      [this, fd](const char* data, size_t size) {
        return host_.Write(fd, data, size);
      },
      bytes);
  if (error != 0) {
    RaiseHostError(-error, HostUse::kWriteData, "writing",
                   "the standard output");
  }
}

void DosFiles::ReadThrough(int from) {
  OpenFile& source = Find(from);
  if (!source.canRead) {
    Raise(err::kIllegalFunctionCall, NotOpenFor("reading", source));
  }
  while (source.Fill()) {
  }
  source.dataEnded = true;
}

void DosFiles::CloseOrDiscard(int number, struct stat* written) {
  const std::string hostPath = Find(number).hostPath;
  try {
    Close(number, written);
  } catch (const RunTimeError&) {
    RemoveHostFile(hostPath);
    throw;
  }
}

void DosFiles::CloseUnwritten(int number) {
  const auto it = open_.find(number);
  if (it == open_.end()) return;
  host_.Close(it->second->fd);
  open_.erase(it);
}

void DosFiles::Discard(int number) {
  const auto it = open_.find(number);
  if (it == open_.end()) return;
  const std::string hostPath = it->second->hostPath;
  CloseUnwritten(number);
  RemoveHostFile(hostPath);
}

std::optional<struct stat> DosFiles::StatusOfOpen(int number) {
  struct stat status {};
  if (host_.Stat(Find(number).fd, &status) < 0) return std::nullopt;
  return status;
}

void DosFiles::Close(int number, struct stat* written) {
  const auto it = open_.find(number);
  if (it == open_.end()) return;
  const std::unique_ptr<OpenFile> file = std::move(it->second);
  open_.erase(it);
  try {
    if (!file->out.empty()) file->Flush();
  } catch (const RunTimeError&) {
    host_.Close(file->fd);
    throw;
  }
  if (written != nullptr && host_.Stat(file->fd, written) < 0) *written = {};
  const int rc = host_.Close(file->fd);
  // A close can be where the host first reports that written data was lost.
  if (rc < 0 && file->canWrite) {
    RaiseHostError(rc, HostUse::kWriteData, "closing", file->hostPath);
  }
}

void DosFiles::CloseAll() {
  for (auto& [number, file] : open_) {
    try {
      if (!file->out.empty()) file->Flush();
    } catch (const RunTimeError&) {
      // The run is ending, after any error report: nothing is left to tell.
    }
    host_.Close(file->fd);
  }
  open_.clear();
}

}  // namespace tolvane
