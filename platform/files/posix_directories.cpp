// SPDX-License-Identifier: MIT
// The directories the real host holds: the walk that reaches each directory
// once, from the root or a directory held already, one name at a time and
// following only the links root or the runner owns; the working directory
// held as the process is in it; where a call on a path finds its file; and
// what is asked of a held directory itself (free space, file system, access).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/file_fitness.h"
#include "platform/files/posix_calls.h"
#include "platform/files/posix_fd.h"
#include "platform/files/posix_host_files.h"
#include "platform/shown_text.h"

namespace tolvane {

int HostFiles::DirectoryHeld(const std::string&) { return -ENOSYS; }

std::string CurrentHostDirectory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

namespace {

/// How a walk opens each directory on its way: for the walk alone (no
/// right to read it is needed, only to search the one above), and never
/// through a symbolic link, which the walk looks at itself.
constexpr int kWalkFlags = O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
/// How it opens the directory it walks to, to be held: for reading where
/// the program may read it, so that its first read needs no open of its
/// own.
constexpr int kHeldFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

int OpenDirectoryAt(int at, const char* name, int flags = kWalkFlags) {
  return Retried([&] { return ::openat(at, name, flags); });
}

/// The directory `name` in `at` opened to be held: for reading, else (one
/// the program may only search) for the walk alone. `*readable` says which.
int OpenHeldAt(int at, const char* name, bool* readable) {
  const int fd = OpenDirectoryAt(at, name, kHeldFlags);
  *readable = fd >= 0;
  if (fd != -EACCES && fd != -EPERM) return fd;
  return OpenDirectoryAt(at, name);
}

/// Puts the names of `path` on `names`, the first of them last, so that
/// the walk takes them from the back in order; empty names and "." are
/// left out.
void PushNames(std::string_view path, std::vector<std::string>* names) {
  const std::size_t before = names->size();
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view name = path.substr(at, end - at);
    if (!name.empty() && name != ".") names->emplace_back(name);
    at = end + 1;
  }
  std::reverse(names->begin() + static_cast<long>(before), names->end());
}

/// The text of the symbolic link `name` in `at` ("" for `at` itself), of
/// `size` bytes as its status says (0 on file systems that do not say): 0,
/// or -errno.
int LinkText(int at, const char* name, off_t size, std::string* text) {
  std::size_t room = std::max<std::size_t>(static_cast<std::size_t>(size), 255);
  for (;;) {
    text->resize(room + 1);
    const ssize_t n = ::readlinkat(at, name, text->data(), text->size());
    if (n < 0) return -errno;
    if (static_cast<std::size_t>(n) <= room) {
      text->resize(static_cast<std::size_t>(n));
      return 0;
    }
    room *= 2;
  }
}

/// Whether a walk may follow a symbolic link of status `link`: only one
/// that root or the user the program runs as made, never one another
/// account could have put there. A link with a second name may have been
/// linked in by anyone who may write a directory it is found in, wherever
/// its owner put it.
bool MayFollow(const struct stat& link) {
  return (link.st_uid == 0 || link.st_uid == ::geteuid()) && link.st_nlink == 1;
}

/// Whether the entry of status `entry` stands under its name in the
/// directory of status `parent` as root or the runner left it: no other
/// account can have put it there, or can put another in its place, before
/// the walk or after. That asks a directory owned by root or the runner,
/// and one that others may write asks the sticky bit and an entry of root
/// or the runner too.
bool StandsSettled(const struct stat& parent, const struct stat& entry) {
  const auto own = [](uid_t uid) { return uid == 0 || uid == ::geteuid(); };
  if (!own(parent.st_uid)) return false;
  if ((parent.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return (parent.st_mode & S_ISVTX) != 0 && own(entry.st_uid);
}

/// StandsSettled for the entry open as `entryFd` in the directory `at`
/// (AT_FDCWD: the one the process is in); false when either status cannot
/// be had.
bool StandsSettledAt(int at, int entryFd) {
  struct stat parent {};
  struct stat entry {};
  const int parentRc =
      at == AT_FDCWD ? ::stat(".", &parent) : ::fstat(at, &parent);
  return parentRc == 0 && ::fstat(entryFd, &entry) == 0 &&
         StandsSettled(parent, entry);
}

}  // namespace

std::string PosixHostFiles::HoldWorkingDirectory() {
  // The directory first, then its name: whatever the name leads to later,
  // the descriptor is the directory the program started in.
  bool readable = false;
  PosixFd fd(OpenHeldAt(AT_FDCWD, ".", &readable));
  if (!fd.ok()) {
    errno = -fd.get();
    return "";
  }
  std::string path = CurrentHostDirectory();
  if (path.empty() || path.front() != '/') {
    const int error = path.empty() ? errno : ENOENT;
    fd.Close();
    errno = error;
    return "";
  }
  held_.insert(held_.begin(), Held{.fd = std::move(fd),
                                   .path = path,
                                   .linked = false,
                                   .readable = readable,
                                   .readFrom = false});
  return path;
}

int PosixHostFiles::ReachesWorkingDirectory(std::string_view path, bool* same) {
  *same = false;
  // The working directory is held under its own path: a host that holds
  // nothing walks the whole path from the root.
  if (held_.empty()) return -ENOENT;
  PosixHostFiles fresh;
  bool linked = false;
  bool readable = false;
  const PosixFd reached(fresh.Walk(path, &linked, &readable));
  if (!reached.ok()) return reached.get();
  struct stat there {};
  struct stat here {};
  if (::fstat(reached.get(), &there) != 0 ||
      ::fstat(held_.front().fd.get(), &here) != 0) {
    return -errno;
  }
  *same = SameFile(there, here);
  return 0;
}

std::string WorkingDirectoryRefusal(PosixHostFiles& host, const char* named) {
  if (named == nullptr) return "";
  const std::string_view path = named;
  std::string why;
  if (!path.starts_with('/')) {
    why = "is not an absolute path";
  } else {
    bool same = false;
    const int rc = host.ReachesWorkingDirectory(path, &same);
    if (rc < 0) {
      why = "cannot be reached: ";
      why += std::strerror(-rc);
    } else if (!same) {
      why = "is not the working directory";
    } else {
      return "";
    }
  }
  // The whole path: its last names are what tell one directory from another.
  return std::string(kDirectoryVariable) + " " + QuotedText(path, path.size()) +
         " " + why;
}

const PosixHostFiles::Held* PosixHostFiles::HeldDirectory(
    std::string_view path) const {
  for (const Held& held : held_) {
    if (held.path == path) return &held;
  }
  return nullptr;
}

int PosixHostFiles::DirectoryFd(std::string_view path) {
  if (const Held* held = HeldDirectory(path)) return held->fd.get();
  bool linked = false;
  bool readable = false;
  PosixFd fd(path == "/" ? OpenHeldAt(AT_FDCWD, "/", &readable)
                         : Walk(path, &linked, &readable));
  const int reached = fd.get();
  if (fd.ok()) {
    held_.push_back(Held{.fd = std::move(fd),
                         .path = std::string(path),
                         .linked = linked,
                         .readable = readable,
                         .readFrom = false});
  }
  return reached;
}

int PosixHostFiles::Walk(std::string_view path, bool* linked, bool* readable) {
  // From the deepest directory held that the path lies in: each directory
  // is walked to once, and the working directory never by its path.
  int start = -1;
  std::size_t from = 0;
  for (const Held& held : held_) {
    const std::string_view within = held.path;
    if (start >= 0 && within.size() <= from) continue;
    if (path.starts_with(within) &&
        (path.size() == within.size() || within.back() == '/' ||
         path[within.size()] == '/')) {
      start = held.fd.get();
      from = within.size();
    }
  }
  if (start < 0 && path.starts_with('/')) {
    start = DirectoryFd("/");
    if (start < 0) return start;
  } else if (start < 0) {
    start = AT_FDCWD;  // a relative path: from the directory the process is in
  }
  std::vector<std::string> names;
  PushNames(path.substr(from), &names);
  // The path's own names lie under those of the links met, the last at
  // the bottom.
  std::size_t ownLeft = names.size();
  *linked = false;

  // The directories reached so far, the last one deepest; only those the
  // walk opened are closed.
  struct Step {
    int fd;
    PosixFd opened;  ///< the walk's own descriptor of it, or none
  };
  std::vector<Step> steps;
  steps.push_back({start, PosixFd()});
  auto closeSteps = [&steps](std::size_t keep) {
    while (steps.size() > keep) steps.pop_back();
  };
  int links = 0;
  while (!names.empty()) {
    const bool last = names.size() == ownLeft && --ownLeft == 0;
    const std::string name = std::move(names.back());
    names.pop_back();
    const int at = steps.back().fd;
    if (name == "..") {
      if (steps.size() > 1) {
        closeSteps(steps.size() - 1);
        continue;
      }
      // Above where the walk began (a link's text may lead there): that
      // directory's parent as it stands.
      const int up = OpenDirectoryAt(at, "..");
      if (up < 0) {
        closeSteps(0);
        return up;
      }
      closeSteps(0);
      steps.push_back({up, PosixFd(up)});
      continue;
    }
    // The directory walked to is opened to be held; those on the way for
    // the walk alone.
    const int fd = names.empty() ? OpenHeldAt(at, name.c_str(), readable)
                                 : OpenDirectoryAt(at, name.c_str());
    if (fd >= 0) {
      steps.push_back({fd, PosixFd(fd)});
      // Another account that may change the directory above could have
      // put any directory of its file system under the name: such a
      // directory is not walked into.
      if (!StandsSettledAt(at, fd)) {
        closeSteps(0);
        return -EACCES;
      }
      continue;
    }
    // No directory: a symbolic link, perhaps. The name is opened as it
    // stands, so that the owner looked at and the text read are of one
    // link, whatever is put in its place meanwhile.
    int error = -fd;
    PosixFd linkFd(
        error == ENOTDIR || error == ELOOP
            ? OpenDirectoryAt(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)
            : -1);
    struct stat link {};
    if (linkFd.ok() && ::fstat(linkFd.get(), &link) != 0) link.st_mode = 0;
    if (linkFd.ok() && S_ISDIR(link.st_mode)) {
      // A directory again since: the one opened, for the walk alone.
      if (names.empty()) *readable = false;
      const int again = linkFd.get();
      steps.push_back({again, std::move(linkFd)});
      if (!StandsSettledAt(at, again)) {
        closeSteps(0);
        return -EACCES;
      }
      continue;
    }
    if (linkFd.ok() && S_ISLNK(link.st_mode)) {
      std::string text;
      if (!MayFollow(link) || !StandsSettledAt(at, linkFd.get())) {
        error = EACCES;
      } else if (++links > kMostLinksWalked) {
        error = ELOOP;
      } else if (const int rc = LinkText(linkFd.get(), "", link.st_size, &text);
                 rc < 0) {
        error = -rc;
      } else if (text.empty()) {
        error = ENOENT;
      } else {
        linkFd.Close();
        if (last) *linked = true;
        PushNames(text, &names);
        if (text.front() == '/') {
          const int root = DirectoryFd("/");
          closeSteps(0);
          if (root < 0) return root;
          steps.push_back({root, PosixFd()});
        }
        continue;
      }
    }
    linkFd.Close();
    closeSteps(0);
    return -error;
  }
  // The directory reached is the caller's own: one held already (or the
  // process's own for a relative path) is opened again from itself.
  Step reached = std::move(steps.back());
  steps.pop_back();
  if (!reached.opened.ok()) {
    const int fd = OpenHeldAt(reached.fd, ".", readable);
    closeSteps(0);
    return fd;
  }
  closeSteps(0);
  return reached.opened.Release();
}

// A file is found from the directory it is in, held by descriptor: its name
// is looked up once instead of every directory on the way, and in the very
// directory the run reached (and locked), even when another program has
// since put another in its place.
PosixHostFiles::Place PosixHostFiles::PlaceOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A bare name is one of the directory the process is in.
  if (slash == std::string::npos) return {AT_FDCWD, path.c_str()};
  const std::string_view dir = slash == 0
                                   ? std::string_view("/")
                                   : std::string_view(path).substr(0, slash);
  return PlaceIn(DirectoryFd(dir),
                 slash + 1 == path.size() ? "." : path.c_str() + slash + 1);
}

int PosixHostFiles::FreeSpace(const std::string& path, uint64_t* bytes) {
  const int dirFd = DirectoryFd(path);
  if (dirFd < 0) return dirFd;
  struct statvfs volume {};
  if (::fstatvfs(dirFd, &volume) < 0) return -errno;
  *bytes = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
  return 0;
}

int PosixHostFiles::FileSystemType(const std::string& path, long* type) {
  const int dirFd = DirectoryFd(path);
  if (dirFd < 0) return dirFd;
  struct statfs volume {};
  if (::fstatfs(dirFd, &volume) < 0) return -errno;
  *type = static_cast<long>(volume.f_type);
  return 0;
}

int PosixHostFiles::Access(const std::string& path, int mode) {
  const int dirFd = DirectoryFd(path);
  if (dirFd < 0) return dirFd;
  if (::faccessat(dirFd, "", mode, AT_EACCESS | AT_EMPTY_PATH) == 0) return 0;
  // A kernel before faccessat2 knows no empty path: the directory's own
  // entry asks the same, but for a directory that may not be searched.
  if (errno != EINVAL) return -errno;
  return ::faccessat(dirFd, ".", mode, AT_EACCESS) < 0 ? -errno : 0;
}

int PosixHostFiles::DirectoryHeld(const std::string& dir) {
  return DirectoryFd(dir);
}

}  // namespace tolvane
