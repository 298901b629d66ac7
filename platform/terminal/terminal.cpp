#include "platform/terminal/terminal.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/platform.h"
#include "platform/terminal/terminal_output.h"

namespace tolvane {

namespace {

constexpr int kHandledSignals[] = {SIGTERM, SIGHUP,  SIGINT,
                                   SIGQUIT, SIGTSTP, SIGABRT};
constexpr int kSignalCount = sizeof kHandledSignals / sizeof kHandledSignals[0];

// What a signal handler needs to hand the terminal back. A handler can reach
// nothing but globals, so the one session keeps its saved state here.
struct SavedTerminal {
  volatile sig_atomic_t active = 0;  ///< something is left to restore
  bool haveSession = false;
  int inputFd = -1;
  bool haveTermios = false;
  termios mode{};
  int outputFd = -1;  ///< a terminal output to reset, or -1
  struct sigaction previous[kSignalCount];
  bool installed[kSignalCount] = {};
};
SavedTerminal saved;

/// Async-signal-safe: only tcsetattr and write.
void RestoreFromHandler() {
  if (saved.active == 0) return;
  saved.active = 0;
  if (saved.haveTermios) tcsetattr(saved.inputFd, TCSANOW, &saved.mode);
  if (saved.outputFd >= 0) {
    const char* bytes = kTerminalReset.data();
    size_t left = kTerminalReset.size();
    while (left > 0) {
      const ssize_t n = write(saved.outputFd, bytes, left);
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
}

void OnSignal(int number) {
  const int savedErrno = errno;
  RestoreFromHandler();
  // Let the signal do what it would have done without us.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(number, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  raise(number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  errno = savedErrno;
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

uint8_t DisplayByteFor(const char* noColor, const char* term) {
  if (IsSet(noColor) || !IsSet(term) || std::strcmp(term, "dumb") == 0) {
    return kMonochromeDisplayByte;
  }
  return kColourDisplayByte;
}

TerminalSession::TerminalSession(int inputFd, TerminalOutput* output)
    : inputFd_(inputFd), output_(output) {
  SignalsHeld held;
  if (saved.haveSession) {
    throw std::logic_error("a terminal session is already open");
  }
  saved = SavedTerminal{};
  saved.haveSession = true;
  saved.inputFd = inputFd;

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
      saved.haveTermios = true;
      raw_ = true;
    }
  }
  if (output_ != nullptr && output_->Started()) {
    saved.outputFd = output_->Fd();
  }
  saved.active = 1;

  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction old {};
    sigaction(kHandledSignals[i], nullptr, &old);
    // A signal the caller chose to ignore (nohup, a background job) stays
    // ignored.
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int number : kHandledSignals) sigaddset(&action.sa_mask, number);
    if (sigaction(kHandledSignals[i], &action, &saved.previous[i]) == 0) {
      saved.installed[i] = true;
    }
  }
}

TerminalSession::~TerminalSession() {
  Restore();
  SignalsHeld held;
  saved.haveSession = false;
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
  }
  raw_ = false;
  for (int i = 0; i < kSignalCount; ++i) {
    if (saved.installed[i]) {
      sigaction(kHandledSignals[i], &saved.previous[i], nullptr);
      saved.installed[i] = false;
    }
  }
}

}  // namespace tolvane
