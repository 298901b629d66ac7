// SPDX-License-Identifier: MIT
// Times quiet runs of build/tolvane side by side with the shell script a
// sysop would write for the same job and with the floor
// (build/tolvane_bench_floor: the least a durable run must do), over the
// same rotation sets, and prints per set: the median time of each, the
// medians of Tolvane's time over the script's and over the floor's in runs
// taken together, and Tolvane's peak memory (the largest resident size
// among its processes, the interpreter it starts included).
//
// usage: tolvane_bench [--runs N] [--script PATH] [--floor MODE]
//                      [--set LABEL]...
//
// --floor names the floor's mode (default pipe; see quiet_run_floor.cpp);
// --set measures only the sets of those labels ("5461 shm").
// The sets hold 3, 1000 and 5461 screens (the most the catalogue takes), on
// the file system of the current directory and on tmpfs (/dev/shm); 5461
// screens listed by an interpreter named by COMSPEC, once in name order and
// once in reverse name order, so that the two rows differ only in the order
// the ordering step is handed; and 5461 screens with every contender limited
// to two processors. After the table it prints how much the reversed listing
// costs against the one in name order. Each set is made three times, byte
// for byte the same, one copy for each contender, and flushed to its disk
// before the first run, so that no run writes back a set made just before.
// The runs take turns in rounds, each round in another order, so that all
// see the same machine at the same time.
#include <fcntl.h>
#include <sched.h>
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
    TOLVANE_SOURCE_DIR "/bench/baseline-rotate.sh";
const std::string kFloor = TOLVANE_BINARY_DIR "/tolvane_bench_floor";
/// The floor's status calls taken as each chunk of the read arrives.
const std::string kDefaultFloorMode = "pipe";
constexpr int kDefaultRuns = 21;
/// Runs of each contender before the timed ones: caches warm, tl.dat there.
constexpr int kWarmUpRuns = 2;
/// Untimed runs, traced, that measure Tolvane's memory.
constexpr int kPeakRuns = 3;

const std::string kReverseCommand =
    TOLVANE_BINARY_DIR "/tolvane_bench_reverse_command";
const std::string kTmpfs = "/dev/shm";

enum class Where { kHere, kTmpfs };

/// Who lists the working directory: Tolvane's own interpreter, or
/// kReverseCommand in name order or in reverse name order.
enum class Listing { kOwn, kForward, kReversed };

struct Set {
  const char* label;
  int screens;
  Where where = Where::kHere;
  Listing listing = Listing::kOwn;
  bool twoProcessors = false;  ///< both contenders on processors 0 and 1
};

const Set kSets[] = {
    {"3", 3},
    {"1000", 1000},
    {"5461", 5461},
    {"3 shm", 3, Where::kTmpfs},
    {"1000 shm", 1000, Where::kTmpfs},
    {"5461 shm", 5461, Where::kTmpfs},
    {"5461 fwd", 5461, Where::kHere, Listing::kForward},
    {"5461 rev", 5461, Where::kHere, Listing::kReversed},
    {"5461 2cpu", 5461, Where::kHere, Listing::kOwn, true},
};

struct Options {
  int runs = kDefaultRuns;
  std::string script = kDefaultScript;
  std::string floorMode = kDefaultFloorMode;
  std::vector<std::string> only;  ///< the labels of the sets to measure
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

/// The environment of the benchmark for a contender listed by `listing`:
/// COMSPEC names kReverseCommand, and the order it lists in, or is removed.
std::vector<std::string> Environment(Listing listing) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "COMSPEC=", 8) != 0 &&
        std::strncmp(*entry, "TOLVANE_BENCH_LISTING=", 22) != 0) {
      env.emplace_back(*entry);
    }
  }
  if (listing != Listing::kOwn) env.push_back("COMSPEC=" + kReverseCommand);
  if (listing == Listing::kForward) {
    env.push_back("TOLVANE_BENCH_LISTING=forward");
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

/// Starts `argv` in `dir` with standard input and output on /dev/null and
/// waits for it: the exit status and the wall time.
Outcome Run(const std::string& dir, std::vector<std::string> argv,
            std::vector<std::string> env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  const std::vector<char*> args = Pointers(argv);
  const std::vector<char*> envp = Pointers(env);

  Outcome outcome;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error =
      posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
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
long PeakRun(const std::string& dir, std::vector<std::string> argv,
             std::vector<std::string> env) {
  const std::vector<char*> args = Pointers(argv);
  const std::vector<char*> envp = Pointers(env);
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
    execve(args[0], args.data(), envp.data());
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
  const std::filesystem::path parent = set.where == Where::kTmpfs
                                           ? std::filesystem::path(kTmpfs)
                                           : std::filesystem::current_path();
  std::string root = (parent / "tolvane-bench-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) return "";
  std::filesystem::create_directory(root + "/bbs");
  const std::string dir = root + "/screens";
  std::filesystem::create_directory(dir);
  for (int i = 0; i < set.screens; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "s%04d.ans", i);
    std::ofstream(dir + "/" + name, std::ios::binary)
        << "screen " << i << "\r\n";
  }
  // On its disk before the first run: else the first runs that flush write
  // the set back, and the script, which never flushes, does not.
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = fd >= 0 && syncfs(fd) == 0;
  if (fd >= 0) close(fd);
  if (!synced) {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return "";
  }
  return root;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// Reads the options; false (after saying why) when they cannot be used.
bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      options.runs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
      options.script = argv[++i];
    } else if (std::strcmp(argv[i], "--floor") == 0 && i + 1 < argc) {
      options.floorMode = argv[++i];
    } else if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc) {
      options.only.emplace_back(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--runs N] [--script PATH] [--floor MODE] "
                   "[--set LABEL]...\n",
                   argv[0]);
      return false;
    }
  }
  if (options.runs < 1) {
    std::fprintf(stderr, "--runs needs a number above 0\n");
    return false;
  }
  if (::access(options.script.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "cannot read the shell script %s\n",
                 options.script.c_str());
    return false;
  }
  options.script = std::filesystem::canonical(options.script).string();
  return true;
}

/// Limits the benchmark, and every process it starts from now on, to
/// processors 0 and 1 while it lives; then gives the old set back.
class TwoProcessors {
 public:
  explicit TwoProcessors(bool wanted) {
    if (!wanted || sched_getaffinity(0, sizeof old_, &old_) != 0) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(0, &two);
    CPU_SET(1, &two);
    active_ = sched_setaffinity(0, sizeof two, &two) == 0;
  }
  ~TwoProcessors() {
    if (active_) sched_setaffinity(0, sizeof old_, &old_);
  }
  TwoProcessors(const TwoProcessors&) = delete;
  TwoProcessors& operator=(const TwoProcessors&) = delete;
  bool active() const { return active_; }

 private:
  cpu_set_t old_{};
  bool active_ = false;
};

struct Result {
  double ourMs = 0;
  double scriptMs = 0;
  double floorMs = 0;
  double overScript = 0;  ///< median of Tolvane's time over the script's
  double overFloor = 0;   ///< median of Tolvane's time over the floor's
  long peakKiB = 0;
};

/// One contender of a set: its copy of the set, how it is started, and the
/// times of its runs.
struct Contender {
  const char* name;
  std::string root;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::vector<double> ms;
};

/// Times one set; false (after saying why) when a run failed.
bool MeasureSet(const Set& set, const Options& options, Result& result) {
  const std::string ours = MakeSet(set);
  const std::string script = MakeSet(set);
  const std::string floor = MakeSet(set);
  // The sets go away however the measurement ends.
  struct Remove {
    const std::string& path;
    ~Remove() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  } removeOurs{ours}, removeScript{script}, removeFloor{floor};
  if (ours.empty() || script.empty() || floor.empty()) {
    std::fprintf(stderr, "cannot make the set of %s screens\n", set.label);
    return false;
  }
  const TwoProcessors limit(set.twoProcessors);
  if (set.twoProcessors && !limit.active()) {
    std::fprintf(stderr, "cannot limit the runs to processors 0 and 1\n");
    return false;
  }
  Contender contenders[] = {
      {"tolvane",
       ours,
       {kTolvane, DosPath(ours) + "\\BBS\\WELCOME.BLT DV"},
       Environment(set.listing),
       {}},
      {"script",
       script,
       {"/bin/sh", options.script, script + "/bbs/welcome.blt"},
       Environment(Listing::kOwn),
       {}},
      {"floor",
       floor,
       {kFloor, options.floorMode, floor + "/bbs/welcome.blt"},
       Environment(Listing::kOwn),
       {}},
  };
  constexpr int kContenders = 3;
  for (int r = -kWarmUpRuns; r < options.runs; ++r) {
    // Each round begins with another contender, so that none always runs
    // right after the same one.
    const int first = (r + kWarmUpRuns) % kContenders;
    for (int k = 0; k < kContenders; ++k) {
      Contender& contender = contenders[(first + k) % kContenders];
      const Outcome outcome =
          Run(contender.root + "/screens", contender.argv, contender.env);
      if (outcome.status != 0) {
        std::fprintf(stderr, "a run of the %s over %s screens failed: %d\n",
                     contender.name, set.label, outcome.status);
        return false;
      }
      if (r >= 0) contender.ms.push_back(outcome.ms);
    }
  }
  const Contender& tolvane = contenders[0];
  std::vector<double> overScript;
  std::vector<double> overFloor;
  for (int r = 0; r < options.runs; ++r) {
    overScript.push_back(tolvane.ms[r] / contenders[1].ms[r]);
    overFloor.push_back(tolvane.ms[r] / contenders[2].ms[r]);
  }
  for (int r = 0; r < kPeakRuns; ++r) {
    const long kib = PeakRun(ours + "/screens", tolvane.argv, tolvane.env);
    if (kib < 0) {
      std::fprintf(stderr, "a traced run over %s screens failed\n", set.label);
      return false;
    }
    result.peakKiB = std::max(result.peakKiB, kib);
  }
  result.ourMs = Median(tolvane.ms);
  result.scriptMs = Median(contenders[1].ms);
  result.floorMs = Median(contenders[2].ms);
  result.overScript = Median(overScript);
  result.overFloor = Median(overFloor);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  std::printf("median of %d quiet runs each; floor %s\n", options.runs,
              options.floorMode.c_str());
  std::printf("%-10s %11s %10s %9s %9s %9s %9s\n", "screens", "Tolvane ms",
              "script ms", "floor ms", "/script", "/floor", "peak MiB");
  double forwardMs = 0;
  double reversedMs = 0;
  for (const Set& set : kSets) {
    if (!options.only.empty() &&
        std::find(options.only.begin(), options.only.end(), set.label) ==
            options.only.end()) {
      continue;
    }
    Result result;
    if (!MeasureSet(set, options, result)) return 1;
    std::printf("%-10s %11.2f %10.2f %9.2f %9.2f %9.2f %9.2f\n", set.label,
                result.ourMs, result.scriptMs, result.floorMs,
                result.overScript, result.overFloor, result.peakKiB / 1024.0);
    std::fflush(stdout);
    if (set.listing == Listing::kForward) forwardMs = result.ourMs;
    if (set.listing == Listing::kReversed) reversedMs = result.ourMs;
  }
  if (forwardMs > 0) {
    std::printf("reversed listing against one in name order: %.2f\n",
                reversedMs / forwardMs);
  }
  return 0;
}
