// Times quiet runs of build/tolvane over rotation sets of 3, 1000 and 5461
// screens (the most the catalogue holds) and prints the figures.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kTolvane = TOLVANE_BINARY_DIR "/tolvane";

std::string DosPath(const std::string& hostPath) {
  std::string dos;
  for (char c : hostPath) dos += c == '/' ? '\\' : c;
  return dos;
}

/// One quiet run in `dir`; returns its exit status.
int Run(const std::string& dir, const std::string& tail) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  char* argv[] = {const_cast<char*>(kTolvane.c_str()),
                  const_cast<char*>(tail.c_str()), nullptr};
  pid_t pid = 0;
  const int error =
      posix_spawn(&pid, kTolvane.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main() {
  const int sizes[] = {3, 1000, 5461};
  const int runs = 7;
  std::printf("%-8s %10s %10s %10s\n", "screens", "best ms", "median ms",
              "worst ms");
  for (int size : sizes) {
    std::string dir =
        (std::filesystem::temp_directory_path() / "tolvane-bench-XXXXXX")
            .string();
    if (mkdtemp(dir.data()) == nullptr) return 1;
    std::filesystem::create_directory(dir + "/bbs");
    for (int i = 0; i < size; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "S%04d.ANS", i);
      std::ofstream(dir + "/" + name) << "screen " << i << "\r\n";
    }
    const std::string tail = DosPath(dir) + "\\BBS\\WELCOME.BLT DV";
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
      const auto start = std::chrono::steady_clock::now();
      const int status = Run(dir, tail);
      const auto end = std::chrono::steady_clock::now();
      if (status != 0) {
        std::fprintf(stderr, "run over %d screens ended with status %d\n", size,
                     status);
        return 1;
      }
      ms.push_back(
          std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-8d %10.1f %10.1f %10.1f\n", size, ms.front(),
                ms[ms.size() / 2], ms.back());
    std::filesystem::remove_all(dir);
  }
  return 0;
}
