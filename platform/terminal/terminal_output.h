// Shows the text screen on an ANSI terminal: the cells that changed since the
// last refresh are drawn with cursor addressing, 16-colour SGR attributes and
// the code page 437 glyphs in UTF-8, then the terminal's cursor goes where the
// screen's cursor is.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen_output.h"
#include "platform/text_screen.h"

namespace tolvane {

/// Sent when the terminal is handed back: colours reset, cursor shown, the
/// user's own screen back.
constexpr std::string_view kTerminalReset = "\x1b[0m\x1b[?25h\x1b[?1049l";

class TerminalOutput : public ScreenOutput {
 public:
  /// Draws on the terminal open on `fd` (not owned).
  explicit TerminalOutput(int fd);
  ~TerminalOutput() override;
  TerminalOutput(const TerminalOutput&) = delete;
  TerminalOutput& operator=(const TerminalOutput&) = delete;

  /// Moves to the terminal's alternate screen and clears it.
  void Start();
  /// Resets colours, shows the cursor and leaves the alternate screen. Does
  /// nothing unless started, and nothing a second time. Refreshes after it
  /// draw nothing: the terminal is the user's again.
  void Finish();
  bool Started() const { return started_; }
  int Fd() const { return fd_; }

  /// Something other than this output drew on the terminal (a program run
  /// from here): the next refresh draws the whole screen again.
  void Invalidate();

  /// Text and ends of line are drawn from the model on the refresh.
  void Text(std::string_view) override {}
  void LineEnd() override {}
  /// Writes, in one write, what changed since the last refresh.
  void Refresh(const TextScreen& screen) override;

  /// The bytes a refresh would write for `screen`, with what was last shown
  /// updated as if they had been written.
  std::string Render(const TextScreen& screen);

  /// The SGR sequence for a cell's colours: PC 0-7 to ANSI black, blue,
  /// green, cyan, red, magenta, brown (yellow), grey; 8-15 the bright forms;
  /// foreground 16-31 blinking.
  static std::string Attributes(int foreground, int background);

 private:
  int fd_;
  bool started_ = false;
  bool finished_ = false;
  /// What the terminal shows, valid only when `drawn_` is true.
  std::array<std::array<Cell, TextScreen::kColumns>, TextScreen::kRows>
      shown_{};
  bool drawn_ = false;
  /// Where the terminal's cursor stands (0 when not known: after the last
  /// column, or before the first draw).
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  /// The colours the terminal writes in (-1 when not known).
  int foreground_ = -1;
  int background_ = -1;
};

}  // namespace tolvane
