// SPDX-License-Identifier: MIT
#include "platform/real_platform.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "platform/interpreter/dir_listing.h"
#include "platform/terminal/plain_output.h"
#include "platform/terminal/write_all.h"

namespace tolvane {

namespace {

/// How long the end of a run waits for the last tones of an alert.
constexpr std::chrono::milliseconds kTonesPlayOut{400};

/// A terminal output when standard output is a terminal that can address
/// its screen; its own colours only when NO_COLOR asks for that.
std::unique_ptr<TerminalOutput> TerminalOnStandardOutput() {
  if (!::isatty(STDOUT_FILENO) || !CanAddressScreen(std::getenv("TERM"))) {
    return nullptr;
  }
  const auto colours = NoColourAsked(std::getenv("NO_COLOR"))
                           ? TerminalOutput::Colours::kMonochrome
                           : TerminalOutput::Colours::kAnsi;
  auto terminal = std::make_unique<TerminalOutput>(STDOUT_FILENO, colours);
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

/// One line on standard error, "tolvane: " first.
void WriteNotice(std::string_view line) {
  std::string text = "tolvane: ";
  text += line;
  text += '\n';
  WriteAll(STDERR_FILENO, text);
}

}  // namespace

std::string HoldRunDirectory(PosixHostFiles& host) {
  std::string dir = host.HoldWorkingDirectory();
  if (dir.empty()) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot find the working directory");
  }
  const std::string refusal =
      WorkingDirectoryRefusal(host, std::getenv(kDirectoryVariable));
  if (!refusal.empty()) throw WorkingDirectoryRefused(refusal);
  return dir;
}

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
    : workingDir_(HoldRunDirectory(host_)),
      files_(host_, workingDir_),
      interpreter_(files_, workingDir_, STDOUT_FILENO),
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
                [this] { Release(); },
                [](std::string_view line) { WriteNotice(line); }} {
  // A run ended by a signal leaves no lock file for others to wait on.
  SetEndingSignalCleanup(RemoveHeldFileFromHandler);
  // A resize or a resume is redrawn even while the program waits for a key.
  if (terminal_) {
    keyboard_.WakeOn(session_.WakeFd(), [this] {
      session_.DrainWake();
      terminal_->Refresh(screen_);
    });
  }
}

RealPlatform::~RealPlatform() { Release(); }

void RealPlatform::Release() {
  if (released_) return;
  released_ = true;
  // The bell rang when its alert began; console tones are worth hearing out.
  if (tone_.sounder() == RealTone::Sounder::kConsole)
    tone_.Drain(kTonesPlayOut);
  tone_.Stop();
  keyboard_.SettleInput();
  session_.Restore();
}

}  // namespace tolvane
