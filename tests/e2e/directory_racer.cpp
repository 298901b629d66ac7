// SPDX-License-Identifier: MIT
// A co-user's racer for the end-to-end tests: for each pair of names it is
// given, a directory and a symbolic link beside it in a directory the
// co-user may write, it exchanges the two names (in one step, so that one of
// them always stands) back and forth as fast as it can: a directory on the
// way to a run's working directory or target is now the directory, now a
// link into another.
//   tolvane_directory_racer READY-FILE NAME OTHER [NAME OTHER]...
// It creates READY-FILE once it has exchanged every pair once, and on
// SIGTERM puts every pair back as it found it, prints "swaps S" and ends.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

volatile sig_atomic_t stop = 0;

void Stop(int) { stop = 1; }

bool Exchange(const char* a, const char* b) {
  return renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: %s READY-FILE NAME OTHER [NAME OTHER]...\n",
                 argv[0]);
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = Stop;
  sigaction(SIGTERM, &action, nullptr);

  const int pairs = (argc - 2) / 2;
  std::vector<long> swapped(static_cast<size_t>(pairs), 0);
  long swaps = 0;
  for (bool ready = false; stop == 0;) {
    for (int i = 0; i < pairs; ++i) {
      if (!Exchange(argv[2 + 2 * i], argv[3 + 2 * i])) {
        std::fprintf(stderr, "exchanging %s: %s\n", argv[2 + 2 * i],
                     std::strerror(errno));
        return 1;
      }
      ++swapped[static_cast<size_t>(i)];
      ++swaps;
    }
    if (!ready) {
      const int fd = open(argv[1], O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) close(fd);
      ready = true;
    }
  }
  for (int i = 0; i < pairs; ++i) {
    if (swapped[static_cast<size_t>(i)] % 2 != 0) {
      Exchange(argv[2 + 2 * i], argv[3 + 2 * i]);
    }
  }
  std::printf("swaps %ld\n", swaps);
  return 0;
}
