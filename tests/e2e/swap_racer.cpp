// SPDX-License-Identifier: MIT
// A co-user's racer for the end-to-end tests: it watches directories with
// inotify for the events of a run there (attributes changed, a file closed
// after writing, a name moved in) on "tmp.fil" and on the scratch copies
// beside a target (".welcome.ans.<hex>.tolvane"), and puts a symbolic link
// to a file of its choice in the place of such a name at one of its events:
// the first event of the first file made under a name, the second of the
// next, and so on up to the fourth, then the first again, so that over many
// runs every step of a run meets the swap.
//   tolvane_swap_racer LINK-TARGET READY-FILE DIR...
// With LINK-TARGET "--own-copy" it puts there instead a file of its own
// holding the same bytes, which anyone may write (and which it would keep
// open to write later), and adds the inode number of each such file it put
// in place to the file READY-FILE.planted, one a line.
// It creates READY-FILE once it watches every DIR, and on SIGTERM prints
// "events E attempts A swaps S" and ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

volatile sig_atomic_t stop = 0;

void Stop(int) { stop = 1; }

/// A file of the racer's own at `made` with the bytes that stand at
/// `path`; its inode number, or 0 when it cannot be made.
ino_t OwnCopy(const std::string& path, const std::string& made) {
  std::string bytes;
  const int in = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return 0;
  char block[8192];
  ssize_t n;
  while ((n = read(in, block, sizeof block)) > 0) {
    bytes.append(block, static_cast<size_t>(n));
  }
  close(in);
  const int out =
      open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) return 0;
  fchmod(out, 0666);
  struct stat status {};
  const bool whole = write(out, bytes.data(), bytes.size()) ==
                         static_cast<ssize_t>(bytes.size()) &&
                     fstat(out, &status) == 0;
  close(out);
  if (!whole) {
    unlink(made.c_str());
    return 0;
  }
  return status.st_ino;
}

/// "tmp.fil", or a scratch copy beside a target: ".NAME.<hex>.tolvane" and
/// the same ending in "~" while it is removed.
bool IsRunFile(const std::string& name) {
  return name == "tmp.fil" ||
         (name.starts_with(".") && name.find('.', 1) != std::string::npos &&
          (name.ends_with(".tolvane") || name.ends_with(".tolvane~")));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s LINK-TARGET READY-FILE DIR...\n", argv[0]);
    return 2;
  }
  const std::string linkTarget = argv[1];
  const bool ownCopy = linkTarget == "--own-copy";
  const std::string plantedLog = std::string(argv[2]) + ".planted";
  struct sigaction action {};
  action.sa_handler = Stop;
  sigaction(SIGTERM, &action, nullptr);  // no SA_RESTART: read ends

  const int watcher = inotify_init1(IN_CLOEXEC);
  if (watcher < 0) {
    std::perror("inotify_init1");
    return 1;
  }
  std::map<int, std::string> dirs;
  for (int i = 3; i < argc; ++i) {
    const int wd = inotify_add_watch(
        watcher, argv[i], IN_CREATE | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_TO);
    if (wd < 0) {
      std::perror(argv[i]);
      return 1;
    }
    dirs[wd] = argv[i];
  }
  if (FILE* ready = std::fopen(argv[2], "w")) std::fclose(ready);

  long events = 0, attempts = 0, swaps = 0, made = 0;
  // The file last seen under each name, its events so far, and the event
  // it is swapped at.
  struct Seen {
    int events = 0;
    int swapAt = 0;
  };
  constexpr int kDepths = 4;
  std::map<std::string, Seen> files;
  int nextDepth = 1;
  alignas(inotify_event) char buffer[64 * 1024];
  while (!stop) {
    const ssize_t got = read(watcher, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if (event->len == 0) continue;
      const std::string name = event->name;
      if (!IsRunFile(name)) continue;
      ++events;
      const std::string& dir = dirs[event->wd];
      const std::string path = dir + "/" + name;
      // Which event of the file now under the name this is, and at which
      // one this file is to be swapped; a name made afresh starts again.
      Seen& seen = files[path];
      if ((event->mask & IN_CREATE) != 0 || seen.swapAt == 0) {
        seen.events = 0;
        seen.swapAt = nextDepth;
        nextDepth = nextDepth % kDepths + 1;
        if ((event->mask & IN_CREATE) != 0) continue;
      }
      // A link or file of its own already there: the event was the racer's.
      struct stat status {};
      if (lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode) ||
          (ownCopy && status.st_uid == getuid())) {
        continue;
      }
      if (++seen.events != seen.swapAt) continue;
      ++attempts;
      const std::string link = dir + "/.racer-" + std::to_string(getpid()) +
                               "-" + std::to_string(++made);
      ino_t planted = 0;
      if (ownCopy) {
        planted = OwnCopy(path, link);
        if (planted == 0) continue;
      } else if (symlink(linkTarget.c_str(), link.c_str()) != 0) {
        continue;
      }
      if (rename(link.c_str(), path.c_str()) == 0) {
        ++swaps;
        if (planted != 0) {
          if (FILE* log = std::fopen(plantedLog.c_str(), "a")) {
            std::fprintf(log, "%lu\n", static_cast<unsigned long>(planted));
            std::fclose(log);
          }
        }
      } else {
        unlink(link.c_str());
      }
    }
  }
  std::printf("events %ld attempts %ld swaps %ld\n", events, attempts, swaps);
  return 0;
}
