// SPDX-License-Identifier: MIT
// A small NTFS image mounted without regard to case (FUSE, root only), for
// runs on a file system where a status call succeeds for any spelling.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace tolvane::e2e {

/// An 8 MiB NTFS image in a temporary directory, mounted by lowntfs-3g with
/// ignore_case at path() while the object lives. Such a mount shows every
/// name in small letters, whatever the image stores; StoredNames() reads
/// what it stores, and KeepingCase() changes it as stored. When the mount
/// cannot be made, mounted() is false and whyNot() says why, for the test to
/// skip with.
class CaseInsensitiveMount {
 public:
  CaseInsensitiveMount() {
    whyNot_ = WhyNoFuse();
    if (!whyNot_.empty()) return;
    if (mkntfs_.empty() || lowntfs_.empty()) {
      whyNot_ = "mkntfs or lowntfs-3g not installed (tools/deps installs them)";
      return;
    }
    const int image = open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool sized = image >= 0 && ftruncate(image, kImageBytes) == 0;
    if (image >= 0) close(image);
    if (!sized || RunQuietly({mkntfs_, "-F", "-q", "-f", image_}) != 0) {
      whyNot_ = "mkntfs could not make " + image_;
      return;
    }
    if (mkdir(path_.c_str(), 0755) != 0 || !Mount(true)) {
      whyNot_ = "lowntfs-3g could not mount " + image_ + " (FUSE)";
    }
  }
  ~CaseInsensitiveMount() { Unmount(); }
  CaseInsensitiveMount(const CaseInsensitiveMount&) = delete;
  CaseInsensitiveMount& operator=(const CaseInsensitiveMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& whyNot() const { return whyNot_; }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

  /// The names the image stores in its root, spelled as stored: read
  /// through a mount that keeps case, after which the image is mounted
  /// without regard to case again. Empty when a mount fails.
  std::vector<std::string> StoredNames() {
    std::vector<std::string> names;
    KeepingCase([&names, this] { names = Names(path_); });
    return names;
  }

  /// Runs `change` on the image mounted so that it keeps case (where two
  /// names that differ only in case can be made and read apart), then
  /// mounts it without regard to case again. False when a mount fails.
  bool KeepingCase(const std::function<void()>& change) {
    const bool kept = Unmount() && Mount(false);
    if (kept) change();
    return Unmount() && Mount(true) && kept;
  }

 private:
  static constexpr off_t kImageBytes = 8 << 20;

  bool Mount(bool ignoreCase) {
    std::vector<std::string> argv{lowntfs_};
    if (ignoreCase) argv.insert(argv.end(), {"-o", "ignore_case"});
    argv.insert(argv.end(), {image_, path_});
    mounted_ = RunQuietly(argv) == 0;
    return mounted_;
  }

  bool Unmount() {
    if (!mounted_) return true;
    if (!UnmountFuse(path_)) return false;
    mounted_ = false;
    return true;
  }

  TempDir dir_;
  std::string image_ = dir_ / "ntfs.img";
  std::string path_ = dir_ / "mnt";
  std::string mkntfs_ = SystemTool("mkntfs");
  std::string lowntfs_ = SystemTool("lowntfs-3g");
  bool mounted_ = false;
  std::string whyNot_;
};

}  // namespace tolvane::e2e
