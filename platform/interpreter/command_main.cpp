// SPDX-License-Identifier: MIT
// tolvane-command: the platform's command interpreter, started by tolvane
// as "tolvane-command /C text". The text may also come split over several
// arguments after /C; they are joined with single blanks.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "platform/files/posix_host_files.h"
#include "platform/interpreter/command_interpreter.h"
#include "platform/run_time_error.h"
#include "platform/shown_text.h"

namespace {

constexpr int kUsageStatus = 2;

bool IsRunSwitch(const std::string& argument) {
  return argument.size() >= 2 && argument[0] == '/' &&
         (argument[1] == 'C' || argument[1] == 'c');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !IsRunSwitch(argv[1])) {
    std::fprintf(
        stderr, "Usage: %s /C command\n",
        tolvane::ShownText(argc > 0 ? argv[0] : "tolvane-command").c_str());
    return kUsageStatus;
  }
  // "/Cdir" carries the start of the text in the switch itself.
  std::string text = std::string(argv[1]).substr(2);
  for (int i = 2; i < argc; ++i) {
    if (!text.empty()) text += ' ';
    text += argv[i];
  }
  // A file grown past the host's file-size limit fails its write (EFBIG, a
  // full disk to DOS) instead of ending the interpreter unheard.
  ::signal(SIGXFSZ, SIG_IGN);
  // The exit status is 0 or the run-time error number of the failure.
  tolvane::PosixHostFiles host;
  const std::string directory = host.HoldWorkingDirectory();
  if (directory.empty()) {
    std::perror("tolvane-command: current directory");
    return tolvane::err::kPathNotFound;
  }
  try {
    tolvane::RunInterpreter(text, host, directory, STDOUT_FILENO);
    return 0;
  } catch (const tolvane::RunTimeError& failure) {
    // The DOS messages went to the output; the cause goes to stderr, so it
    // is seen wherever the output is redirected.
    std::fprintf(stderr, "tolvane-command: %s: %s\n",
                 tolvane::ErrorText(failure.number()).c_str(),
                 tolvane::ShownText(failure.cause()).c_str());
    return failure.number();
  } catch (const std::bad_alloc&) {
    return tolvane::err::kOutOfMemory;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tolvane-command: %s\n",
                 tolvane::ShownText(error.what()).c_str());
    return tolvane::err::kIllegalFunctionCall;
  }
}
