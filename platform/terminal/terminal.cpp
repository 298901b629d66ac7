// SPDX-License-Identifier: MIT
#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/platform.h"
#include "platform/terminal/terminal_output.h"

namespace tolvane {

namespace {

/// Signals that end the program: the terminal is handed back first.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT};
/// Every signal the session handles, in the order of SavedTerminal's arrays.
constexpr int kHandledSignals[] = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT,
                                   SIGABRT, SIGTSTP, SIGCONT, SIGWINCH};
constexpr int kSignalCount = sizeof kHandledSignals / sizeof kHandledSignals[0];

// What a signal handler needs to hand the terminal back and take it again. A
// handler can reach nothing but globals, so the one session keeps its saved
// state here.
struct SavedTerminal {
  volatile sig_atomic_t active = 0;     ///< the terminal is the program's
  volatile sig_atomic_t suspended = 0;  ///< handed back for a stop
  bool haveSession = false;
  int inputFd = -1;
  bool haveTermios = false;
  termios mode{};     ///< the mode the terminal was found in
  termios rawMode{};  ///< the mode of the run
  int outputFd = -1;  ///< a terminal output to reset, or -1
  int wakeWrite = -1;
  TerminalEvents events;
  struct sigaction previous[kSignalCount];
  bool installed[kSignalCount] = {};
};
SavedTerminal saved;
/// Set once before the session starts; read by the ending signals' handler.
void (*volatile endingCleanup)() = nullptr;

/// Async-signal-safe: write() only.
void WriteFromHandler(int fd, const char* bytes, size_t left) {
  while (left > 0) {
    const ssize_t n = write(fd, bytes, left);
    if (n > 0) {
      bytes += n;
      left -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
}

void Wake() {
  if (saved.wakeWrite >= 0) WriteFromHandler(saved.wakeWrite, "w", 1);
}

/// Async-signal-safe: only tcsetattr and write.
void RestoreFromHandler() {
  if (saved.active == 0) return;
  saved.active = 0;
  if (saved.haveTermios) tcsetattr(saved.inputFd, TCSANOW, &saved.mode);
  if (saved.outputFd >= 0) {
    WriteFromHandler(saved.outputFd, kTerminalReset.data(),
                     kTerminalReset.size());
  }
}

/// The terminal whose foreground job the program must be to use it.
int ControllingFd() {
  if (saved.haveTermios) return saved.inputFd;
  return saved.outputFd;
}

bool InForeground() {
  const int fd = ControllingFd();
  if (fd < 0) return false;
  const pid_t foreground = tcgetpgrp(fd);
  return foreground < 0 || foreground == getpgrp();
}

/// Sets the default action of `number`, raises it and lets it through.
void TakeDefaultCourse(int number) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(number, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  raise(number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

void OnEndingSignal(int number) {
  const int savedErrno = errno;
  RestoreFromHandler();
  if (void (*cleanup)() = endingCleanup) cleanup();
  TakeDefaultCourse(number);
  errno = savedErrno;
}

void InstallHandler(int number);
void OnContinue(int);

void OnStop(int number) {
  const int savedErrno = errno;
  if (saved.active != 0) {
    saved.events.away = 1;
    saved.suspended = 1;
    RestoreFromHandler();
  }
  TakeDefaultCourse(number);
  // Going on: SIGCONT has taken the terminal again, or will once the program
  // is in the foreground. A stop that never happened (the kernel discards it
  // in an orphaned process group) takes the terminal back here.
  InstallHandler(number);
  OnContinue(SIGCONT);
  errno = savedErrno;
}

void OnContinue(int) {
  const int savedErrno = errno;
  if (saved.suspended != 0 && InForeground()) {
    saved.suspended = 0;
    if (saved.haveTermios) tcsetattr(saved.inputFd, TCSANOW, &saved.rawMode);
    if (saved.outputFd >= 0) {
      WriteFromHandler(saved.outputFd, kTerminalTake.data(),
                       kTerminalTake.size());
    }
    saved.active = 1;
    saved.events.repaint = 1;
    saved.events.away = 0;
    Wake();
  }
  errno = savedErrno;
}

void OnResize(int) {
  const int savedErrno = errno;
  saved.events.repaint = 1;
  Wake();
  errno = savedErrno;
}

void InstallHandler(int number) {
  struct sigaction action {};
  if (number == SIGTSTP) {
    action.sa_handler = OnStop;
  } else if (number == SIGCONT) {
    action.sa_handler = OnContinue;
  } else if (number == SIGWINCH) {
    action.sa_handler = OnResize;
  } else {
    action.sa_handler = OnEndingSignal;
  }
  sigemptyset(&action.sa_mask);
  // An ending signal or a stop is not interrupted by another one; a resume
  // or a resize may come in while a stop is under way.
  for (int ending : kEndingSignals) sigaddset(&action.sa_mask, ending);
  sigaddset(&action.sa_mask, SIGTSTP);
  action.sa_flags = SA_RESTART;
  sigaction(number, &action, nullptr);
}

/// Blocks the handled signals for the life of a scope.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : kHandledSignals) sigaddset(&set, number);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

bool NoColourAsked(const char* noColor) { return IsSet(noColor); }

void SetEndingSignalCleanup(void (*cleanup)()) { endingCleanup = cleanup; }

uint8_t DisplayByteFor(const char* noColor, const char* term) {
  if (NoColourAsked(noColor) || !CanAddressScreen(term)) {
    return kMonochromeDisplayByte;
  }
  return kColourDisplayByte;
}

bool CanAddressScreen(const char* term) {
  return IsSet(term) && std::strcmp(term, "dumb") != 0;
}

TerminalSession::TerminalSession(int inputFd, TerminalOutput* output)
    : inputFd_(inputFd), output_(output) {
  SignalsHeld held;
  if (saved.haveSession) {
    throw std::logic_error("a terminal session is already open");
  }
  saved.haveSession = true;
  saved.active = 0;
  saved.suspended = 0;
  saved.inputFd = inputFd;
  saved.haveTermios = false;
  saved.outputFd = -1;
  saved.wakeWrite = -1;
  saved.events.away = 0;
  saved.events.repaint = 0;
  for (bool& installed : saved.installed) installed = false;

  // Raw input only when the program is not a background job of this
  // terminal: changing the mode from the background would stop it.
  termios mode{};
  const pid_t foreground = isatty(inputFd) ? tcgetpgrp(inputFd) : -1;
  const bool background = foreground > 0 && foreground != getpgrp();
  if (isatty(inputFd) && !background && tcgetattr(inputFd, &mode) == 0) {
    saved.mode = mode;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    if (tcsetattr(inputFd, TCSANOW, &mode) == 0) {
      saved.rawMode = mode;
      saved.haveTermios = true;
    }
  }
  if (output_ != nullptr && output_->Started()) {
    saved.outputFd = output_->Fd();
    output_->Watch(&saved.events);
    int wake[2];
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) == 0) {
      wakeFd_ = wake[0];
      saved.wakeWrite = wake[1];
    }
  }
  saved.active = 1;

  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction old {};
    sigaction(kHandledSignals[i], nullptr, &old);
    // A signal the caller chose to ignore (nohup, a background job) stays
    // ignored.
    if (old.sa_handler == SIG_IGN) continue;
    saved.previous[i] = old;
    InstallHandler(kHandledSignals[i]);
    saved.installed[i] = true;
  }
}

TerminalSession::~TerminalSession() {
  Restore();
  SignalsHeld held;
  if (wakeFd_ >= 0) close(wakeFd_);
  if (saved.wakeWrite >= 0) close(saved.wakeWrite);
  saved.wakeWrite = -1;
  saved.haveSession = false;
}

bool TerminalSession::RawInput() const {
  return !restored_ && saved.haveTermios && saved.active != 0;
}

void TerminalSession::DrainWake() {
  if (wakeFd_ < 0) return;
  char bytes[64];
  while (read(wakeFd_, bytes, sizeof bytes) > 0) {
  }
}

void TerminalSession::Restore() {
  if (restored_) return;
  restored_ = true;
  SignalsHeld held;
  if (saved.active != 0) {
    saved.active = 0;
    if (saved.haveTermios) {
      tcsetattr(inputFd_, TCSANOW, &saved.mode);
    }
    if (output_ != nullptr) output_->Finish();
  } else if (output_ != nullptr) {
    // A stop handed the terminal back and the program ends before it is
    // taken again: it is the user's already.
    output_->Abandon();
  }
  if (output_ != nullptr) output_->Watch(nullptr);
  for (int i = 0; i < kSignalCount; ++i) {
    if (saved.installed[i]) {
      sigaction(kHandledSignals[i], &saved.previous[i], nullptr);
      saved.installed[i] = false;
    }
  }
}

}  // namespace tolvane
