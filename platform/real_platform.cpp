#include "platform/real_platform.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "platform/terminal/plain_output.h"

namespace tolvane {

namespace {

/// How long the end of a run waits for the last tones of an alert.
constexpr std::chrono::milliseconds kTonesPlayOut{400};

std::string WorkingDirectory() {
  std::string dir = CurrentHostDirectory();
  if (dir.empty()) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot find the working directory");
  }
  return dir;
}

std::unique_ptr<TerminalOutput> TerminalOnStandardOutput() {
  if (!::isatty(STDOUT_FILENO)) return nullptr;
  auto terminal = std::make_unique<TerminalOutput>(STDOUT_FILENO);
  terminal->Start();
  return terminal;
}

/// The terminal to sound tones on: standard output, else standard error,
/// else standard input, whichever is a terminal first; -1 for none.
int ToneTerminal() {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
    if (::isatty(fd)) return fd;
  }
  return -1;
}

}  // namespace

void TerminalAwareRunner::Run(const std::string& command) {
  struct Redraw {
    TerminalOutput* terminal;
    ~Redraw() {
      if (terminal != nullptr) terminal->Invalidate();
    }
  } redraw{terminal_};
  runner_.Run(command);
}

RealPlatform::RealPlatform()
    : workingDir_(WorkingDirectory()),
      files_(host_, workingDir_),
      interpreter_(files_, host_, workingDir_, STDOUT_FILENO),
      terminal_(TerminalOnStandardOutput()),
      plain_(terminal_ ? nullptr
                       : std::make_unique<PlainOutput>(STDOUT_FILENO)),
      commands_(interpreter_, terminal_.get()),
      screen_(terminal_ ? static_cast<ScreenOutput*>(terminal_.get())
                        : plain_.get()),
      keyboard_(clock_, STDIN_FILENO),
      tone_(ToneTerminal()),
      session_(STDIN_FILENO, terminal_.get()),
      platform_{files_,
                commands_,
                screen_,
                keyboard_,
                clock_,
                tone_,
                DisplayByteFor(std::getenv("NO_COLOR"), std::getenv("TERM")),
                [this] { Release(); }} {}

RealPlatform::~RealPlatform() { Release(); }

void RealPlatform::Release() {
  if (released_) return;
  released_ = true;
  // The bell rang when its alert began; console tones are worth hearing out.
  if (tone_.sounder() == RealTone::Sounder::kConsole)
    tone_.Drain(kTonesPlayOut);
  tone_.Stop();
  session_.Restore();
}

}  // namespace tolvane
