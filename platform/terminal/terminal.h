// SPDX-License-Identifier: MIT
// The terminal session of a run: raw keyboard input while the program runs,
// the terminal handed back sane however the run ends (normal end, error
// report, help screen, or a signal such as SIGTERM or SIGHUP), handed back
// for a stop and taken again when the program goes on, and redrawn after a
// resize.
#pragma once

#include <termios.h>

#include <cstdint>

namespace tolvane {

class TerminalOutput;

/// True when NO_COLOR (null when unset) asks for the terminal's own colours:
/// it is set and not empty.
bool NoColourAsked(const char* noColor);

/// The BIOS display byte for a terminal with these environment values (null
/// when unset): monochrome (B4h) when NoColourAsked, or when TERM is unset,
/// empty or "dumb"; colour (D4h) otherwise.
uint8_t DisplayByteFor(const char* noColor, const char* term);

/// True when a terminal of this TERM (null when unset) can address its
/// screen: TERM is set, not empty and not "dumb".
bool CanAddressScreen(const char* term);

/// What a signal that ends the program does besides handing the terminal
/// back, before it ends it: one async-signal-safe function, or null.
void SetEndingSignalCleanup(void (*cleanup)());

/// Only one session exists at a time: its signal handlers need to find it.
class TerminalSession {
 public:
  /// When `inputFd` is a terminal of the foreground job, reads it raw: no
  /// echo, no line editing, no signal keys (Ctrl+C and Ctrl+Z are keys), no
  /// flow control, reads that never block. `output` (may be null; not
  /// owned) is a started terminal output to finish at the end. Handlers for
  /// SIGTERM, SIGHUP, SIGINT, SIGQUIT and SIGABRT restore the terminal and
  /// then let the signal take its default course. SIGTSTP hands the
  /// terminal back and stops; SIGCONT takes it again and has the output
  /// redraw everything; SIGWINCH has it learn the size and redraw.
  TerminalSession(int inputFd, TerminalOutput* output);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  /// Restores the saved input mode, finishes the output and puts the old
  /// signal handlers back. Does nothing a second time.
  void Restore();

  /// True while the input is in raw mode.
  bool RawInput() const;

  /// Becomes readable when the output has something to redraw (a resize, a
  /// resume); -1 when there is no such descriptor.
  int WakeFd() const { return wakeFd_; }
  /// Empties the wake descriptor.
  void DrainWake();

 private:
  int inputFd_;
  TerminalOutput* output_;
  int wakeFd_ = -1;
  bool restored_ = false;
};

}  // namespace tolvane
