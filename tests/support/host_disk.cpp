// SPDX-License-Identifier: MIT
#include "tests/support/host_disk.h"

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace tolvane {

namespace fs = std::filesystem;

// Gives tests a scratch directory that lives as long as its object, whole-file reads and writes,
// and a check on text meant for a terminal. The path a TempDir holds marks ownership: the
// destructor deletes what a non-empty path names and does nothing for an empty one. SweepParent's
// result fits the `parent` argument, where an empty string falls back to the temporary directory.
// Reads and writes report no error, so a failed read looks like an empty file.
TempDir::TempDir(const std::string& prefix, const std::string& parent) {
  const fs::path under =
      parent.empty() ? fs::temp_directory_path() : fs::path(parent);
  std::string pattern = (under / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so `pattern` then holds the directory's real name.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary directory in " +
                             under.string());
  }
  path_ = pattern;
}

// Emptying `other` keeps its destructor from deleting the directory this object now owns.
TempDir::TempDir(TempDir&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Read-only files and directories must not stop the clean-up.
  for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
    // The walk descends into a directory only after this body has run, so one its owner could not
    // list is opened up in time.
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add,
                    ignored);
  }
  fs::remove_all(path_, ignored);
}

const std::string& SweepParent() {
  static const std::string parent = [] {
    const char* memory = "/dev/shm";
    struct statfs about {};
    if (statfs(memory, &about) != 0) {
      std::cerr << "sweeps run in the temporary directory: no " << memory
                << "\n";
    } else if (about.f_type != TMPFS_MAGIC) {
      std::cerr << "sweeps run in the temporary directory: " << memory
                << " is no memory file system\n";
    } else if (access(memory, W_OK | X_OK) != 0) {
      std::cerr << "sweeps run in the temporary directory: " << memory
                << " is not writable\n";
    } else {
      return std::string(memory);
    }
    return std::string();
  }();
  return parent;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::error_code ignored;
  fs::create_directories(fs::path(path).parent_path(), ignored);
  std::ofstream(path, std::ios::binary) << bytes;
}

bool PlainForATerminal(const std::string& text, bool lineFeeds) {
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n' && lineFeeds) {
      ++i;
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) return false;
    if (byte < 0x80) {
      ++i;
      continue;
    }
    // 0x80 to 0xBF are continuation bytes and 0xC0 and 0xC1 could only start overlong forms, so as
    // lead bytes they get length 0 and fail.
    const size_t length = byte >= 0xF0   ? 4
                          : byte >= 0xE0 ? 3
                          : byte >= 0xC2 ? 2
                                         : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    // The C1 controls, U+0080 to U+009F, are encoded as 0xC2 and then 0x80 to 0x9F; 0xC2 0xA0
    // passes.
    if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace tolvane
