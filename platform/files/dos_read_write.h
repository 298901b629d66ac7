// SPDX-License-Identifier: MIT
// Reading and writing open files: the line and item readers, the writers in
// blocks, the flush to the disk and the file's length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/host_files.h"
#include "platform/files/open_files.h"

namespace tolvane {

class DosReadWrite {
 public:
  DosReadWrite(HostFiles& host, OpenFiles& open);
  DosReadWrite(const DosReadWrite&) = delete;
  DosReadWrite& operator=(const DosReadWrite&) = delete;

  /// Writes the pending output of an open file and puts its bytes on the
  /// disk. 61 disk full, 57 I/O error.
  void FlushToDisk(int number);
  /// Empties an open file. 57 I/O error, 75 refused.
  void Empty(int number);
  /// Length in bytes of an open file.
  int32_t Length(int number);
  /// True at the end of the bytes or at a Ctrl-Z; consumes nothing.
  bool AtEnd(int number);
  /// Reads a line: up to a CR (a LF right after it is taken too); a LF not
  /// after a CR stays in the text, and so does a CR right after such a LF;
  /// NUL bytes are dropped; Ctrl-Z ends the data. 62 when nothing is left.
  std::string ReadLine(int number);
  /// Reads one item as an INPUT statement would (quotes, commas, CR, LF).
  /// 62 when the data ends before anything but blanks.
  std::string ReadItem(int number);
  /// Writes the bytes of `text`, then CR LF. 61 when the disk takes fewer
  /// bytes than written, 75 (70 when held) for another write failure.
  void WriteLine(int number, std::string_view text);
  /// Writes the bytes of `text` as they are. Fails as WriteLine does.
  void Write(int number, std::string_view text);
  /// Writes every byte of `bytes` to the host descriptor `fd` that the
  /// program was given, not opened (its standard output), through the host
  /// calls of these services. Raises what a failed write gives, with the
  /// cause "writing the standard output: reason".
  void WriteToOutput(int fd, std::string_view bytes);
  /// Reads the rest of the bytes of `from` and lets them go. 57 I/O error.
  void ReadThrough(int from);

 private:
  HostFiles& host_;
  OpenFiles& open_;
};

}  // namespace tolvane
