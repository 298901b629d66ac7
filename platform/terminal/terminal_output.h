// SPDX-License-Identifier: MIT
// Shows the text screen on an ANSI terminal: the cells that changed since the
// last refresh are drawn with cursor addressing, SGR attributes and the code
// page 437 glyphs in UTF-8, then the terminal's cursor goes where the screen's
// cursor is. A terminal smaller than the screen shows its top-left part,
// clipped, never wrapped or scrolled; a larger one shows it top-left.
#pragma once

#include <signal.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen_output.h"
#include "platform/text_screen.h"

namespace tolvane {

/// Sent when the terminal is handed back: colours reset, line wrapping back
/// on, cursor shown, the user's own screen back.
constexpr std::string_view kTerminalReset =
    "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
/// Sent when the terminal is taken (again): the alternate screen, no line
/// wrapping while the program draws.
constexpr std::string_view kTerminalTake = "\x1b[?1049h\x1b[?7l";

/// What signal handlers tell the output: the terminal has been handed back
/// for a stop (draw nothing), or it was resized or given back after a stop
/// (ask its size and draw the whole screen again).
struct TerminalEvents {
  volatile sig_atomic_t away = 0;
  volatile sig_atomic_t repaint = 0;
};

class TerminalOutput : public ScreenOutput {
 public:
  /// How the screen's colours are shown.
  enum class Colours {
    kAnsi,        ///< the 16 PC colours as the ANSI 16-colour set
    kMonochrome,  ///< the terminal's own colours; bold, underline, reverse,
                  ///< blink as a monochrome adapter shows them
  };

  /// Draws on the terminal open on `fd` (not owned).
  explicit TerminalOutput(int fd, Colours colours = Colours::kAnsi);
  ~TerminalOutput() override;
  TerminalOutput(const TerminalOutput&) = delete;
  TerminalOutput& operator=(const TerminalOutput&) = delete;

  /// Learns the terminal's size, moves to its alternate screen with line
  /// wrapping off and clears it.
  void Start();
  /// Resets colours, turns line wrapping back on, shows the cursor and
  /// leaves the alternate screen. Does nothing unless started, and nothing a
  /// second time. Refreshes after it draw nothing: the terminal is the
  /// user's again.
  void Finish();
  /// The terminal was handed back already (by a stop that the program did
  /// not come back from): finishes without writing anything.
  void Abandon();
  bool Started() const { return started_; }
  int Fd() const { return fd_; }

  /// Signal handlers report stops, resumes and resizes here (not owned).
  void Watch(TerminalEvents* events) { events_ = events; }

  /// Something other than this output drew on the terminal (a program run
  /// from here): the next refresh draws the whole screen again.
  void Invalidate();
  /// The terminal now has this size (rows, columns; 0 when unknown, taken as
  /// the screen's own): the next refresh clears it and draws the whole
  /// screen again, clipped to it.
  void Resize(int rows, int columns);
  /// Asks the terminal its size (as Resize does); keeps the old size when it
  /// cannot tell.
  void LearnSize();

  /// Text and ends of line are drawn from the model on the refresh.
  void Text(std::string_view) override {}
  void LineEnd() override {}
  /// Writes, in one write, what changed since the last refresh; after a
  /// resize or a resume, the whole screen afresh. Draws nothing while the
  /// terminal is handed back for a stop.
  void Refresh(const TextScreen& screen) override;

  /// The bytes a refresh would write for `screen`, with what was last shown
  /// updated as if they had been written.
  std::string Render(const TextScreen& screen);

  /// The SGR sequence for a cell's colours: PC 0-7 to ANSI black, blue,
  /// green, cyan, red, magenta, brown (yellow), grey; 8-15 the bright forms;
  /// foreground 16-31 blinking.
  static std::string Attributes(int foreground, int background);
  /// The SGR sequence for a cell on a monochrome adapter, without any colour
  /// parameter: intense (foreground 8-15) bold, foreground 1 underlined,
  /// 0 on 7 reverse, 0 on 0 hidden, foreground 16-31 blinking.
  static std::string MonochromeAttributes(int foreground, int background);

 private:
  std::string CellAttributes(const Cell& cell) const;

  int fd_;
  Colours colours_;
  TerminalEvents* events_ = nullptr;
  bool started_ = false;
  bool finished_ = false;
  /// The part of the screen the terminal shows.
  int rows_ = TextScreen::kRows;
  int columns_ = TextScreen::kColumns;
  /// The terminal must be cleared before the next drawing.
  bool clear_ = false;
  /// What the terminal shows, valid only when `drawn_` is true.
  std::array<std::array<Cell, TextScreen::kColumns>, TextScreen::kRows>
      shown_{};
  bool drawn_ = false;
  /// Where the terminal's cursor stands (0 when not known: after the last
  /// column, or before the first draw).
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  /// The attributes the terminal writes in (empty when not known).
  std::string attributes_;
};

}  // namespace tolvane
