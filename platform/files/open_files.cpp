// SPDX-License-Identifier: MIT
#include "platform/files/open_files.h"

#include <utility>

#include "platform/files/dos_paths.h"
#include "platform/files/file_copy.h"

namespace tolvane {

// Keeps a table of numbered open files and moves bytes between their buffers and the host, raising
// a run-time error where a host read or write fails. Close, CloseUnwritten and Discard first move
// the entry out through Take, so its number is free again even when a later step raises. Output
// goes from `out` through Flush to WriteThrough, which also drops the status kept from the open,
// so that Status asks the host from then on.
int OpenFile::Status(struct stat* status) const {
  if (opened) {
    *status = *opened;
    return 0;
  }
  return host.Stat(fd.get(), status);
}

bool OpenFile::Fill() {
  in.resize(kReadBlock);
  const ssize_t n = host.Read(fd.get(), in.data(), in.size());
  if (n < 0) {
    // Left in place, the block just sized for the read would pass for 65536 bytes of input.
    in.clear();
    inPos = 0;
    RaiseHostError(n, HostUse::kReadData, "reading", hostPath);
  }
  // A read of 10 bytes shrinks the block from 65536 to 10, so Peek calls Fill again once the tenth
  // is used.
  in.resize(static_cast<size_t>(n));
  inPos = 0;
  return n > 0;
}

void OpenFile::Flush() {
  std::string pending;
  pending.swap(out);
  WriteThrough(pending);
}

void OpenFile::WriteThrough(std::string_view bytes) {
  // Dropped before the write, since one that fails midway may already have changed the file's
  // length.
  opened.reset();
  const int error = WriteAllThrough(WritesTo(host, fd.get()), bytes);
  if (error != 0) {
    RaiseHostError(-error, HostUse::kWriteData, "writing", hostPath);
  }
}

void OpenFile::CheckReading() const {
  if (!canRead) Raise(err::kIllegalFunctionCall, NotOpenFor("reading", *this));
}

void OpenFile::CheckWriting() const {
  if (!canWrite) Raise(err::kIllegalFunctionCall, NotOpenFor("writing", *this));
}

std::string NotOpenFor(std::string_view use, const OpenFile& file) {
  return Cause("using", file.hostPath,
               "the file is not open for " + std::string(use));
}

OpenFiles::OpenFiles(HostFiles& host, DosLookup& names)
    : host_(host), names_(names) {}

int OpenFiles::NextFreeFile() const {
  int number = 1;
  while (open_.count(number) != 0) ++number;
  return number;
}

void OpenFiles::CheckFree(int number) const {
  if (number < 1 || open_.count(number) != 0) {
    Raise(err::kIllegalFunctionCall,
          "file number " + std::to_string(number) + " is in use");
  }
}

OpenFile& OpenFiles::Find(int number) {
  const auto it = open_.find(number);
  if (it == open_.end()) {
    Raise(err::kIllegalFunctionCall,
          "file number " + std::to_string(number) + " is not open");
  }
  return *it->second;
}

void OpenFiles::Put(int number, HostFd fd, const std::string& hostPath,
                    FileAccess access,
                    const std::optional<struct stat>& opened) {
  auto file =
      std::make_unique<OpenFile>(host_, std::move(fd), hostPath, access);
  file->opened = opened;
  // Assigning over a number in use would destroy that file with its pending output unwritten, so
  // the number must be free by now.
  open_[number] = std::move(file);
}

std::unique_ptr<OpenFile> OpenFiles::Take(int number) {
  const auto it = open_.find(number);
  if (it == open_.end()) return nullptr;
  std::unique_ptr<OpenFile> file = std::move(it->second);
  open_.erase(it);
  return file;
}

void OpenFiles::Close(int number, struct stat* written) {
  const std::unique_ptr<OpenFile> file = Take(number);
  if (file == nullptr) return;
  // A failed flush raises; the descriptor goes with the file.
  if (!file->out.empty()) file->Flush();
  // Asked between the flush and the close: the length then counts the flushed bytes, and the
  // descriptor is still open.
  if (written != nullptr && host_.Stat(file->fd.get(), written) < 0) {
    *written = {};
  }
  const int rc = file->fd.Close();
  // A close can be where the host first reports that written data was lost.
  if (rc < 0 && file->canWrite) {
    RaiseHostError(rc, HostUse::kWriteData, "closing", file->hostPath);
  }
}

void OpenFiles::CloseOrDiscard(int number, struct stat* written) {
  // Copied because Close destroys the OpenFile; Find also raises here for a number not open, which
  // Close would ignore.
  const std::string hostPath = Find(number).hostPath;
  try {
    Close(number, written);
  } catch (const RunTimeError&) {
    names_.RemoveHostFile(hostPath);
    throw;
  }
}

std::optional<struct stat> OpenFiles::StatusOfOpen(int number) {
  struct stat status {};
  if (Find(number).Status(&status) < 0) return std::nullopt;
  return status;
}

void OpenFiles::CloseUnwritten(int number) { Take(number).reset(); }

void OpenFiles::Discard(int number) {
  const std::unique_ptr<OpenFile> file = Take(number);
  if (file == nullptr) return;
  file->fd.Close();
  names_.RemoveHostFile(file->hostPath);
}

void OpenFiles::CloseAll() {
  for (auto& [number, file] : open_) {
    // Caught file by file, so that one failed flush does not keep the later files from being
    // written and closed.
    try {
      if (!file->out.empty()) file->Flush();
    } catch (const RunTimeError&) {
      // The run is ending, after any error report: nothing is left to tell.
    }
    file->fd.Close();
  }
  open_.clear();
}

}  // namespace tolvane
