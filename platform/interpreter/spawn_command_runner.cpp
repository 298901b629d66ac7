// SPDX-License-Identifier: MIT
#include "platform/interpreter/spawn_command_runner.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files/host_errors.h"
#include "platform/files/name_resolver.h"
#include "platform/run_time_error.h"

// Carries a command out by starting an interpreter as a child process, waiting for it and turning
// the way it ended into a run-time error or a normal return. The program to start is a path given
// to the runner, else COMSPEC, else the interpreter found from the running executable's directory.
// The child gets the environment of this process, but its signal settings come from
// SpawnAttributes.
extern char** environ;

namespace tolvane {

namespace {

constexpr const char* kRunSwitch = "/C";

/// Spawn settings that give the child a clean start: no signal blocked and
/// SIGPIPE back at its default, whatever the program set for itself.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ok_ = posix_spawnattr_init(&attributes_) == 0;
    if (!ok_) return;
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so a program that ignores SIGPIPE would
    // otherwise pass that on to the child.
    sigaddset(&defaults, SIGPIPE);
    // The two signal sets take effect only with their flags set, so all three calls must succeed.
    ok_ =
        posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
        posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
        posix_spawnattr_setflags(
            &attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

}  // namespace

std::string InterpreterPath(const char* comspec,
                            const std::string& executableDir) {
  // A given COMSPEC is returned as it stands, without a look at whether it exists; a bad one shows
  // when it is started.
  if (comspec != nullptr && comspec[0] != '\0') return comspec;
  const std::string dir =
      executableDir.ends_with('/') ? executableDir : executableDir + "/";
  const std::string beside = dir + kInterpreterName;
  const std::string installed =
      dir + kInstalledInterpreterDir + "/" + kInterpreterName;
  // The installed path is chosen only when it can be executed and the one beside the program
  // cannot. When neither can, the path beside the program is returned.
  if (::access(beside.c_str(), X_OK) != 0 &&
      ::access(installed.c_str(), X_OK) == 0) {
    return installed;
  }
  return beside;
}

std::string ExecutableDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length =
        ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return "";
    // readlink cuts a long path without an error and adds no final null. A length equal to the
    // buffer's size may therefore be a cut path: 4096 bytes filled means another try with 8192.
    if (static_cast<size_t>(length) < buffer.size()) {
      return DirName(std::string(buffer.data(), static_cast<size_t>(length)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string DefaultInterpreterPath() {
  const char* comspec = std::getenv("COMSPEC");
  // The directory is not looked up here because InterpreterPath ignores it when COMSPEC has a
  // value.
  if (comspec != nullptr && comspec[0] != '\0')
    return InterpreterPath(comspec, "");
  const std::string directory = ExecutableDirectory();
  return directory.empty() ? "" : InterpreterPath(nullptr, directory);
}

void SpawnCommandRunner::Run(const std::string& command) {
  // Comes first, so a text over the limit starts no process.
  CheckCommandLength(command);

  std::string program =
      interpreterPath_.empty() ? DefaultInterpreterPath() : interpreterPath_;
  if (program.empty()) {
    Raise(err::kIllegalFunctionCall,
          "running " + command +
              ": no command interpreter (COMSPEC is not set and none lies "
              "beside the program)");
  }

  // The text goes to the interpreter as one argument; no shell sees it.
  std::string runSwitch = kRunSwitch;
  // The argument array needs writable characters, so the constant switch and the command are
  // copied into strings that outlive the spawn call.
  std::string text = command;
  char* arguments[] = {program.data(), runSwitch.data(), text.data(), nullptr};

  SpawnAttributes attributes;
  if (!attributes.ok()) {
    Raise(err::kOutOfMemory, "starting " + program + ": out of memory");
  }
  pid_t child = 0;
  // posix_spawn returns the error number instead of setting errno, and takes the path as given
  // without searching PATH.
  const int error = posix_spawn(&child, program.c_str(), nullptr,
                                attributes.get(), arguments, environ);
  if (error != 0) RaiseHostError(error, HostUse::kStart, "starting", program);

  int status = 0;
  // A signal handled during the wait ends waitpid with EINTR while the child still runs, so the
  // wait is taken up again.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Returns for a status that stands for no failure, and Run then ends normally.
  if (WIFEXITED(status)) RaiseCommandFailure(command, WEXITSTATUS(status));
  // Killed before it could say: the command did not do what it says. A file
  // grown past the host's file-size limit is a disk that took no more.
  if (WIFSIGNALED(status)) {
    Raise(DosErrorOfEndingSignal(WTERMSIG(status)),
          "running " + command + ": the command interpreter was ended by " +
              strsignal(WTERMSIG(status)));
  }
}

}  // namespace tolvane
