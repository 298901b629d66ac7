// SPDX-License-Identifier: MIT
// The host disk as every test sees it: a scoped temporary directory and
// whole-file reads and writes. Builds on nothing of the program, so the
// fakes, the unit tests and the end-to-end tests all use it.
#pragma once

#include <string>

namespace tolvane {

/// A fresh directory made by mkdtemp under `parent` (the temporary directory
/// when empty), removed with everything in it, read-only entries included,
/// when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tolvane-test",
                   const std::string& parent = "");
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// The host path of `name` inside the directory.
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

/// Where the fake platform, a fault or crash sweep, a racer or a rig of many
/// runs makes its working directory: a memory file system (/dev/shm), where
/// the thousands of flushes cost nothing, since what these check is the
/// order of the host calls and what other processes see meanwhile, not the
/// disk. "" (the temporary directory) when there is none writable; the
/// reason is then printed once.
const std::string& SweepParent();

/// The bytes of the host file `path`; "" when it cannot be read.
std::string ReadHostFile(const std::string& path);
/// Makes the host file `path` hold exactly `bytes`, creating the
/// directories on its way.
void WriteHostFile(const std::string& path, const std::string& bytes);

/// True when `text` holds no byte a terminal acts on instead of printing:
/// it is UTF-8 throughout, with no C0 control (but line feeds, when
/// `lineFeeds`), no DEL and no C1 control.
bool PlainForATerminal(const std::string& text, bool lineFeeds);

}  // namespace tolvane
