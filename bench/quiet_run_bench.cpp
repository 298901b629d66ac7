// SPDX-License-Identifier: MIT
// Times quiet runs of build/tolvane side by side with the shell script a
// sysop would write for the same job, over the same rotation sets, and
// prints per set: Tolvane's median time, the script's median time, their
// ratio and Tolvane's peak memory (the largest resident size among its
// processes, the interpreter it starts included).
//
// usage: tolvane_bench [--runs N] [--script PATH]
//
// The sets hold 3, 1000 and 5461 screens (the most the catalogue takes), and
// 5461 screens whose host names were created in reverse name order. Each set
// is made twice, byte for byte the same, one copy for each contender; the
// runs alternate between them, so both see the same machine at the same
// time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kTolvane = TOLVANE_BINARY_DIR "/tolvane";
const std::string kDefaultScript =
    TOLVANE_SOURCE_DIR "/../shared/bench/baseline-rotate.sh";
constexpr int kDefaultRuns = 21;
/// Runs of each contender before the timed ones: caches warm, tl.dat there.
constexpr int kWarmUpRuns = 2;
/// Untimed runs, traced, that measure Tolvane's memory.
constexpr int kPeakRuns = 3;

struct Set {
  const char* label;
  int screens;
  bool reverse;  ///< host names created from the last name to the first
};

const Set kSets[] = {
    {"3", 3, false},
    {"1000", 1000, false},
    {"5461", 5461, false},
    {"5461 rev", 5461, true},
};

struct Outcome {
  int status = -1;
  double ms = 0;
};

std::string DosPath(const std::string& hostPath) {
  std::string dos;
  for (char c : hostPath) dos += c == '/' ? '\\' : c;
  return dos;
}

/// Starts `argv` in `dir` with standard input and output on /dev/null and
/// waits for it: the exit status and the wall time.
Outcome Run(const std::string& dir, std::vector<std::string> argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  Outcome outcome;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error =
      posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return outcome;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const auto end = std::chrono::steady_clock::now();
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.ms = std::chrono::duration<double, std::milli>(end - start).count();
  return outcome;
}

/// The peak resident size (VmHWM) of a process, in KiB; 0 when unknown.
long PeakKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

/// Runs `argv` in `dir` as Run does, traced, and returns the largest peak
/// resident size among the process and every process it starts, each read
/// as it exits. wait4's ru_maxrss cannot serve here: a process started by
/// vfork or fork is charged with its parent's memory until its exec.
long PeakRun(const std::string& dir, std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        chdir(dir.c_str()) != 0 || ptrace(PTRACE_TRACEME, 0, nullptr, 0) != 0) {
      _exit(127);
    }
    raise(SIGSTOP);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);  // stopped before its exec
  ptrace(PTRACE_SETOPTIONS, child, nullptr,
         PTRACE_O_TRACEEXIT | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
             PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
  ptrace(PTRACE_CONT, child, nullptr, 0);
  long peak = 0;
  int exitStatus = -1;
  for (;;) {
    const pid_t pid = waitpid(-1, &status, __WALL);
    if (pid < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (pid == child)
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    int signal = 0;
    const int event = status >> 16;
    if (event == PTRACE_EVENT_EXIT) {
      peak = std::max(peak, PeakKiB(pid));
    } else if (event == 0 && WSTOPSIG(status) != SIGSTOP &&
               WSTOPSIG(status) != SIGTRAP) {
      signal = WSTOPSIG(status);  // a real signal: pass it on
    }
    ptrace(PTRACE_CONT, pid, nullptr, signal);
  }
  return exitStatus == 0 ? peak : -1;
}

/// A fresh directory holding screens/, a working directory of
/// `set.screens` screens, and beside it an empty bbs/ for the target (the
/// script would rotate a subdirectory of its working directory as a screen).
std::string MakeSet(const Set& set) {
  std::string root =
      (std::filesystem::temp_directory_path() / "tolvane-bench-XXXXXX")
          .string();
  if (mkdtemp(root.data()) == nullptr) return "";
  std::filesystem::create_directory(root + "/bbs");
  const std::string dir = root + "/screens";
  std::filesystem::create_directory(dir);
  for (int n = 0; n < set.screens; ++n) {
    const int i = set.reverse ? set.screens - 1 - n : n;
    char name[32];
    std::snprintf(name, sizeof name, "s%04d.ans", i);
    std::ofstream(dir + "/" + name, std::ios::binary)
        << "screen " << i << "\r\n";
  }
  return root;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = kDefaultRuns;
  std::string script = kDefaultScript;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
      script = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--script PATH]\n", argv[0]);
      return 2;
    }
  }
  if (runs < 1) {
    std::fprintf(stderr, "--runs needs a number above 0\n");
    return 2;
  }
  if (::access(script.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "cannot read the shell script %s\n", script.c_str());
    return 2;
  }
  script = std::filesystem::canonical(script).string();

  std::printf("median of %d quiet runs each\n", runs);
  std::printf("%-9s %11s %11s %7s %12s\n", "screens", "Tolvane ms", "script ms",
              "ratio", "peak MiB");
  for (const Set& set : kSets) {
    const std::string ours = MakeSet(set);
    const std::string theirs = MakeSet(set);
    // The sets go away however the measurement ends.
    struct Remove {
      const std::string& path;
      ~Remove() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
      }
    } removeOurs{ours}, removeTheirs{theirs};
    if (ours.empty() || theirs.empty()) {
      std::fprintf(stderr, "cannot make the set of %s screens\n", set.label);
      return 1;
    }
    const std::vector<std::string> tolvane = {
        kTolvane, DosPath(ours) + "\\BBS\\WELCOME.BLT DV"};
    const std::vector<std::string> shell = {"/bin/sh", script,
                                            theirs + "/bbs/welcome.blt"};
    std::vector<double> ourMs;
    std::vector<double> theirMs;
    long peakKiB = 0;
    for (int r = -kWarmUpRuns; r < runs; ++r) {
      const Outcome a = Run(ours + "/screens", tolvane);
      const Outcome b = Run(theirs + "/screens", shell);
      if (a.status != 0 || b.status != 0) {
        std::fprintf(stderr,
                     "a run over %s screens failed: tolvane %d, script %d\n",
                     set.label, a.status, b.status);
        return 1;
      }
      if (r < 0) continue;
      ourMs.push_back(a.ms);
      theirMs.push_back(b.ms);
    }
    for (int r = 0; r < kPeakRuns; ++r) {
      const long kib = PeakRun(ours + "/screens", tolvane);
      if (kib < 0) {
        std::fprintf(stderr, "a traced run over %s screens failed\n",
                     set.label);
        return 1;
      }
      peakKiB = std::max(peakKiB, kib);
    }
    const double ourMedian = Median(ourMs);
    const double theirMedian = Median(theirMs);
    std::printf("%-9s %11.2f %11.2f %7.2f %12.2f\n", set.label, ourMedian,
                theirMedian, ourMedian / theirMedian, peakKiB / 1024.0);
    std::fflush(stdout);
  }
  return 0;
}
