// SPDX-License-Identifier: MIT
// Runs the built programs (build/tolvane, build/tolvane-command) and other
// programs in a temporary working directory, and reads and sets host
// modification times.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_disk.h"

extern char** environ;

namespace tolvane::e2e {

inline const std::string kTolvane = TOLVANE_BINARY_DIR "/tolvane";
inline const std::string kInterpreter = TOLVANE_BINARY_DIR "/tolvane-command";

/// Screen `i` of a rig's set: its number on a line, then `i * i * scale`
/// letters, so sizes run from a few bytes to many blocks and a partial copy
/// shows.
inline std::string NumberedScreen(int i, int scale) {
  std::string bytes = "screen " + std::to_string(i) + "\r\n";
  for (int k = 0; k < i * i * scale; ++k) bytes += char('a' + (k * i) % 26);
  return bytes;
}

/// The DOS form of a host path: "\TMP\X" for /tmp/x.
inline std::string DosPath(const std::string& hostPath) {
  std::string dos;
  for (char c : hostPath) dos += c == '/' ? '\\' : c;
  return dos;
}

/// The names in `dir`, sorted, less ".tolvane.lock": the file every run
/// locks stays in the screens directory (a run's own lock file,
/// ".tolvane.held", is removed when it ends, so it is listed).
inline std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name != ".tolvane.lock") names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// The modification time of the host file `path` (zero when it has none).
inline timespec ModificationTime(const std::string& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status.st_mtim;
}

/// Gives the host file `path` the access and modification time `seconds`.
inline void SetModificationTime(const std::string& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

/// In a child process, after its standard files are set up: sets `env` on
/// top of the environment (an empty value unsets the variable), changes to
/// `dir`, runs `inChild` when given, and becomes `program` (a path, or a
/// name found on PATH) with `args`. Never returns.
[[noreturn]] inline void ExecIn(const std::string& dir,
                                const std::string& program,
                                const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env,
                                const std::function<void()>& inChild = {}) {
  for (const auto& [name, value] : env) {
    if (value.empty()) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  if (chdir(dir.c_str()) != 0) _exit(127);
  if (inChild) inChild();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(program.c_str(), argv.data());
  _exit(127);
}

/// The program `name` in the usual system folders, or "".
inline std::string SystemTool(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = dir + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

/// A tmpfs with mount `options` at `path` (made when missing) for the test
/// (root only), unmounted however the test ends. When it cannot be mounted,
/// mounted() is false and why() says why.
class Tmpfs {
 public:
  Tmpfs(const std::string& path, const std::string& options) : path_(path) {
    std::filesystem::create_directories(path_);
    mounted_ =
        mount("tolvane-test", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~Tmpfs() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  bool RemountReadOnly() {
    return mount("tolvane-test", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                 nullptr) == 0;
  }

 private:
  std::string path_;
  std::string why_;
  bool mounted_ = false;
};

/// The paths of the files the process `pid` holds open (none once it has
/// ended).
inline std::vector<std::string> HeldOpen(pid_t pid) {
  std::vector<std::string> held;
  std::error_code error;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    std::error_code ignored;
    held.push_back(
        std::filesystem::read_symlink(entry.path(), ignored).string());
  }
  return held;
}

/// Whether `done` comes true within about `milliseconds`, asked each
/// millisecond: for what another process is about to do.
template <typename Done>
bool ComesTrue(int milliseconds, Done done) {
  for (int i = 0; i < milliseconds; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

/// Whether strace is on PATH to run a program under.
inline bool HasStrace() {
  return std::system("strace -V >/dev/null 2>&1") == 0;
}

/// Runs `argv` (a path first) with no input and its output to /dev/null;
/// its exit status, or -1.
inline int RunQuietly(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Why a FUSE mount cannot be made here, for a test to skip with, or ""
/// when it can be tried (root, and /dev/fuse open to it).
inline std::string WhyNoFuse() {
  if (geteuid() != 0) return "FUSE mounts need root";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  return "";
}

/// Unmounts the FUSE mount at `path`, through FUSE's own tool when there is
/// one, else lazily; the file system's process ends with its mount. False
/// when neither worked.
inline bool UnmountFuse(const std::string& path) {
  const std::string fusermount = SystemTool("fusermount3");
  if (!fusermount.empty() && RunQuietly({fusermount, "-u", path}) == 0) {
    return true;
  }
  return umount2(path.c_str(), MNT_DETACH) == 0;
}

/// The co-user: an account with no name, as a door program's might be.
inline constexpr uid_t kCoUser = 40001;

/// Why a test that needs root and the co-user cannot run here, or "".
inline std::string WhyNoCoUser() {
  if (geteuid() != 0) return "needs root to act as root beside a co-user";
  const std::string setpriv = SystemTool("setpriv");
  if (setpriv.empty()) return "setpriv is not installed";
  if (RunQuietly({setpriv, "--reuid=40001", "--regid=40001", "--clear-groups",
                  "true"}) != 0) {
    return "setpriv cannot change to the co-user here";
  }
  return "";
}

/// `argv` as the co-user.
inline std::vector<std::string> AsCoUser(std::vector<std::string> argv) {
  const std::string id = std::to_string(kCoUser);
  argv.insert(argv.begin(), {SystemTool("setpriv"), "--reuid=" + id,
                             "--regid=" + id, "--clear-groups"});
  return argv;
}

/// The exit status of the started process `pid`, -1 when a signal ended
/// it; `usage`, when given, receives what it used.
inline int WaitForExit(pid_t pid, struct rusage* usage = nullptr) {
  int status = 0;
  struct rusage ignored {};
  if (wait4(pid, &status, 0, usage != nullptr ? usage : &ignored) != pid) {
    return -2;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Writes `size` bytes to `fd`, the pipe to a child's standard input, as
/// far as the child still reads it: a child that has already ended makes
/// the write fail (EPIPE) rather than end this test process with SIGPIPE.
inline void WriteToChild(int fd, const char* data, size_t size) {
  sigset_t pipeSignal, before, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    size -= static_cast<size_t>(n);
  }
  // A write the child's end cut short raised SIGPIPE, pending on this
  // thread while it is blocked: take it before the mask is restored.
  const timespec now{};
  sigpending(&pending);
  if (sigismember(&pending, SIGPIPE) == 1) {
    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

struct RunResult {
  int status = -1;  ///< exit status, or -1 when killed by a signal
  std::string output;
  double seconds = 0;
};

/// Runs the built `program` (kTolvane, kInterpreter) in `dir` with `args`,
/// `input` on a pipe as standard input (closed after it), standard output
/// captured, and `env` set on top of this process's environment (an empty
/// value unsets the variable). `inChild`, when given, runs in the child just
/// before the program starts (to set a resource limit, say).
inline RunResult RunBuilt(const std::string& program, const std::string& dir,
                          const std::vector<std::string>& args,
                          const std::string& input = "",
                          const std::map<std::string, std::string>& env = {},
                          const std::function<void()>& inChild = {}) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    ExecIn(dir, program, args, env, inChild);
  }
  close(in[0]);
  close(out[1]);
  if (!input.empty()) WriteToChild(in[1], input.data(), input.size());
  close(in[1]);
  RunResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

/// What a program started by StartProgram wrote and how it ended.
struct Ran {
  int status = -1;  ///< exit status, or -1 when killed by a signal
  std::string out;
  std::string err;
};

/// In a child process: its standard output and error into the files "out"
/// and "err" of the directory `logs`.
inline void OutputInto(const std::string& logs) {
  const int out =
      open((logs + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err =
      open((logs + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, 1);
  dup2(err, 2);
}

/// What a process that ended with the wait status `status` wrote into
/// `logs` (as OutputInto set it up), and how it ended.
inline Ran Logged(int status, const std::string& logs) {
  Ran ran;
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ran.out = ReadHostFile(logs + "/out");
  ran.err = ReadHostFile(logs + "/err");
  return ran;
}

/// Starts `argv` (the program first, a path or a name found on PATH) in
/// `dir` with standard input empty and its standard output and error into
/// the files "out" and "err" of the directory `logs`; returns the process.
inline pid_t StartProgram(const std::string& dir,
                          const std::vector<std::string>& argv,
                          const std::string& logs,
                          const std::map<std::string, std::string>& env = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    OutputInto(logs);
    ExecIn(dir, argv.front(), {argv.begin() + 1, argv.end()}, env);
  }
  return pid;
}

/// Waits for a process StartProgram started with the same `logs`.
inline Ran FinishProgram(pid_t pid, const std::string& logs) {
  int status = 0;
  waitpid(pid, &status, 0);
  return Logged(status, logs);
}

/// Runs `argv` in `dir` as StartProgram starts it, and waits for it.
inline Ran RunProgram(const std::string& dir,
                      const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env = {}) {
  TempDir logs;
  return FinishProgram(StartProgram(dir, argv, logs.path(), env), logs.path());
}

/// A program started by StartEndingThePause, until FinishEndingThePause.
struct PauseEnded {
  pid_t pid = -1;
  TempDir logs;
  int keys = -1;  ///< the pipe to its standard input, until the key is sent
};

/// Starts `argv` in `dir` as StartProgram does, with `inChild` run in the
/// child as RunBuilt runs it, but with a pipe for standard input on which
/// FinishEndingThePause sends keys once the error report's line number has
/// been written: a key ends the pause after the report, so that a run
/// ending in an error does not sit out its three seconds. (One test of the
/// lock waits sits the pause out in full.)
inline PauseEnded StartEndingThePause(
    const std::string& dir, const std::vector<std::string>& argv,
    const std::map<std::string, std::string>& env = {},
    const std::function<void()>& inChild = {}) {
  PauseEnded started;
  int in[2];
  if (pipe(in) != 0) throw std::runtime_error("pipe");
  started.pid = fork();
  if (started.pid == 0) {
    dup2(in[0], 0);
    OutputInto(started.logs.path());
    close(in[0]);
    close(in[1]);
    ExecIn(dir, argv.front(), {argv.begin() + 1, argv.end()}, env, inChild);
  }
  close(in[0]);
  started.keys = in[1];
  return started;
}

/// Waits for a program StartEndingThePause started, ending its pause.
inline Ran FinishEndingThePause(PauseEnded& started) {
  // A key that comes before the pause has begun is typed ahead, which the
  // pause leaves for later: one is sent every few milliseconds until the
  // run ends, so that one comes while it waits, however slow the run (under
  // strace, say).
  int status = 0;
  bool reported = false;
  for (int polls = 0; waitpid(started.pid, &status, WNOHANG) == 0; ++polls) {
    reported =
        reported || ReadHostFile(started.logs / "out").find("Line Number") !=
                        std::string::npos;
    if (reported && started.keys >= 0 && polls % 10 == 0) {
      WriteToChild(started.keys, "k", 1);
    }
    usleep(1000);
  }
  if (started.keys >= 0) close(started.keys);
  started.keys = -1;
  return Logged(status, started.logs.path());
}

/// Runs `argv` in `dir` as StartEndingThePause starts it, and waits for it.
inline Ran RunEndingThePause(const std::string& dir,
                             const std::vector<std::string>& argv,
                             const std::map<std::string, std::string>& env = {},
                             const std::function<void()>& inChild = {}) {
  PauseEnded started = StartEndingThePause(dir, argv, env, inChild);
  return FinishEndingThePause(started);
}

/// Runs counted by exit status, as " 48 x 0 2 x 75" (each count, then the
/// status), for a test to print.
inline std::string ByStatus(const std::map<int, int>& counts) {
  std::string text;
  for (const auto& [status, count] : counts) {
    text += " " + std::to_string(count) + " x " + std::to_string(status);
  }
  return text;
}

/// The environment that turns a sanitizer build's leak check off: it
/// cannot work under strace.
inline std::map<std::string, std::string> LeakCheckOff() {
  const char* options = getenv("ASAN_OPTIONS");
  return {{"ASAN_OPTIONS",
           std::string(options ? options : "") + ":detect_leaks=0"}};
}

/// Runs build/tolvane as RunBuilt does.
inline RunResult RunTolvane(const std::string& dir,
                            const std::vector<std::string>& args,
                            const std::string& input = "",
                            const std::map<std::string, std::string>& env = {},
                            const std::function<void()>& inChild = {}) {
  return RunBuilt(kTolvane, dir, args, input, env, inChild);
}

}  // namespace tolvane::e2e
