// SPDX-License-Identifier: MIT
// The table of open files: files numbered from 1, each with its descriptor,
// its buffers of bytes read and pending output, and the closes.
#pragma once

#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/dos_lookup.h"
#include "platform/files/host_errors.h"
#include "platform/files/host_fd.h"
#include "platform/files/host_files.h"
#include "platform/files/line_rule.h"
#include "platform/run_time_error.h"
#include "platform/write_loop.h"

namespace tolvane {

/// Output reaches the disk in blocks of this size, and at the close.
constexpr size_t kWriteBlock = 512;
/// Input is read from the host in blocks of this size.
constexpr size_t kReadBlock = 64 * 1024;

/// What a file is opened for: reading, writing, and whether it is locked
/// (exclusive sharing).
struct FileAccess {
  bool read = false;
  bool write = false;
  bool lock = false;
};

/// One open file: its descriptor, the bytes read from the host and not yet
/// used, and the output not yet written.
struct OpenFile {
  OpenFile(HostFiles& host, HostFd fd, std::string hostPath, FileAccess access)
      : host(host),
        fd(std::move(fd)),
        hostPath(std::move(hostPath)),
        canRead(access.read),
        canWrite(access.write) {}

  HostFiles& host;
  HostFd fd;
  std::string hostPath;
  bool canRead;
  bool canWrite;
  std::vector<char> in;
  size_t inPos = 0;
  bool dataEnded = false;  ///< end of the bytes or a Ctrl-Z reached
  std::string out;
  /// The file's status as it was opened, while nothing has been written
  /// through this object since: its length and times need no call then.
  std::optional<struct stat> opened;

  /// The bytes read from the host and not yet used.
  std::string_view Buffered() const {
    return std::string_view(in.data() + inPos, in.size() - inPos);
  }
  /// The next byte without consuming it, or -1 at the end of the data.
  int Peek() {
    if (dataEnded) return -1;
    if (inPos == in.size() && !Fill()) {
      dataEnded = true;
      return -1;
    }
    if (in[inPos] == kCtrlZ) {
      dataEnded = true;
      return -1;
    }
    return static_cast<unsigned char>(in[inPos]);
  }
  /// The next byte, consumed, or -1 at the end of the data.
  int Get() {
    const int c = Peek();
    if (c >= 0) ++inPos;
    return c;
  }
  void SkipBlanks() {
    while (Peek() == ' ') ++inPos;
  }
  /// Consumes a CR and one LF directly after it.
  void TakeLineEnd() {
    if (Peek() == kCr) ++inPos;
    if (Peek() == kLf) ++inPos;
  }
  /// The file's status: the one of its open while nothing has been written
  /// through it since, else the host's. 0, or the host's -errno.
  int Status(struct stat* status) const;
  /// Reads the next block from the host; false at the end of the bytes.
  bool Fill();
  /// Writes the pending output. Whatever the outcome, nothing stays pending,
  /// so a failed block is reported once and not written again at the close.
  void Flush();
  /// Writes `bytes` to the host now, after nothing pending.
  void WriteThrough(std::string_view bytes);
  /// 1 (illegal function call) when the file is not open for reading.
  void CheckReading() const;
  /// 1 when the file is not open for writing.
  void CheckWriting() const;
};

class OpenFiles {
 public:
  OpenFiles(HostFiles& host, DosLookup& names);
  ~OpenFiles() { CloseAll(); }
  OpenFiles(const OpenFiles&) = delete;
  OpenFiles& operator=(const OpenFiles&) = delete;

  /// The lowest file number from 1 that no open file uses.
  int NextFreeFile() const;
  /// 1 when `number` is no file number or one in use.
  void CheckFree(int number) const;
  /// The open file `number`; 1 when none is open under it.
  OpenFile& Find(int number);
  /// Takes on the descriptor `fd` of `hostPath` as file `number`, and the
  /// status `opened` its open found, when given.
  void Put(int number, HostFd fd, const std::string& hostPath,
           FileAccess access,
           const std::optional<struct stat>& opened = std::nullopt);
  /// Takes file `number` out of the table, still open; nothing when none.
  std::unique_ptr<OpenFile> Take(int number);

  /// Writes pending output and closes; a number not open is ignored. When
  /// `written` is given, it receives the file's status once its last byte
  /// is written (st_ino 0 when the host cannot give it).
  void Close(int number, struct stat* written = nullptr);
  /// Closes a file that must be whole or not at all: when its pending
  /// output or the close fails, the file is deleted and the failure raised.
  /// `written` as for Close.
  void CloseOrDiscard(int number, struct stat* written = nullptr);
  /// The status of an open file, or nothing when the host cannot give it.
  std::optional<struct stat> StatusOfOpen(int number);
  /// Closes a file without writing its pending output, and without raising:
  /// what a failing command does with the files it has open.
  void CloseUnwritten(int number);
  /// Closes a file unwritten and deletes it: a copy or an output cut short.
  void Discard(int number);
  /// Closes every open file, writing pending output first.
  void CloseAll();

  /// This program created the file of status `status` (by its open),
  /// exclusively: no other program made it, though one may have opened it
  /// where its mode let it.
  void NoteCreated(const struct stat& status) {
    created_.emplace(status.st_dev, status.st_ino);
  }
  /// Whether the file of status `status` is one NoteCreated was told of.
  bool WasCreated(const struct stat& status) const {
    return created_.contains({status.st_dev, status.st_ino});
  }

  /// An open for update made the host file `hostPath`.
  void NoteMade(const std::string& hostPath) { made_.insert(hostPath); }
  /// The host file `hostPath` is gone: true when an open for update had
  /// made it.
  bool ForgetMade(const std::string& hostPath) {
    return made_.erase(hostPath) != 0;
  }

 private:
  HostFiles& host_;
  DosLookup& names_;
  std::map<int, std::unique_ptr<OpenFile>> open_;
  /// The host paths of the files an open for update made, while they stand.
  std::set<std::string> made_;
  std::set<std::pair<dev_t, ino_t>> created_;
};

/// The cause of a use an open file was not opened for.
std::string NotOpenFor(std::string_view use, const OpenFile& file);

}  // namespace tolvane
