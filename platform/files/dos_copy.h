// SPDX-License-Identifier: MIT
// Copying and comparing open files: the rest of the bytes of one open file
// to another with its times, and the byte for byte comparison of two.
#pragma once

#include "platform/files/host_files.h"
#include "platform/files/open_files.h"

namespace tolvane {

class DosCopy {
 public:
  DosCopy(HostFiles& host, OpenFiles& open);
  DosCopy(const DosCopy&) = delete;
  DosCopy& operator=(const DosCopy&) = delete;

  /// Copies the rest of the bytes of `from` to `to` as they are, Ctrl-Z
  /// included, and gives `to` the access and modification times that `from`
  /// had before it was read. 61 disk full, 57 I/O error, 75 refused.
  void CopyData(int from, int to);
  /// True when the rest of the bytes of the open files `a` and `b` are the
  /// same, byte for byte (NUL, CR and Ctrl-Z bytes included); both are read
  /// to their ends. 57 I/O error.
  bool SameBytes(int a, int b);

 private:
  HostFiles& host_;
  OpenFiles& open_;
};

}  // namespace tolvane
