// SPDX-License-Identifier: MIT
#include "platform/terminal/terminal_output.h"

#include <sys/ioctl.h>

#include <algorithm>

#include "platform/terminal/cp437.h"
#include "platform/terminal/write_all.h"

namespace tolvane {

namespace {

// ANSI colour offsets (30 + n, 40 + n) of the PC palette 0 to 7: the PC
// numbers blue as 1 and red as 4, ANSI the other way round.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kBlinking = 16;
constexpr int kBright = 8;
// The monochrome adapter's attributes, by the low three bits of the colours.
constexpr int kMonoBlack = 0;
constexpr int kMonoUnderline = 1;
constexpr int kMonoWhite = 7;

void AppendNumber(std::string& out, int value) { out += std::to_string(value); }

void AppendCursor(std::string& out, int row, int column) {
  out += "\x1b[";
  AppendNumber(out, row);
  out += ';';
  AppendNumber(out, column);
  out += 'H';
}

/// The visible extent of a screen dimension on a terminal dimension.
int Clip(int terminal, int screen) {
  return terminal <= 0 ? screen : std::min(terminal, screen);
}

}  // namespace

TerminalOutput::TerminalOutput(int fd, Colours colours)
    : fd_(fd), colours_(colours) {}

TerminalOutput::~TerminalOutput() { Finish(); }

void TerminalOutput::Start() {
  if (started_) return;
  started_ = true;
  LearnSize();
  std::string take(kTerminalTake);
  take += "\x1b[0m\x1b[2J\x1b[H";
  WriteAll(fd_, take);
  clear_ = false;
  Invalidate();
}

void TerminalOutput::Finish() {
  if (!started_) return;
  started_ = false;
  finished_ = true;
  WriteAll(fd_, kTerminalReset);
}

void TerminalOutput::Abandon() {
  started_ = false;
  finished_ = true;
}

void TerminalOutput::Invalidate() {
  drawn_ = false;
  cursorRow_ = cursorColumn_ = 0;
  attributes_.clear();
}

void TerminalOutput::Resize(int rows, int columns) {
  rows_ = Clip(rows, TextScreen::kRows);
  columns_ = Clip(columns, TextScreen::kColumns);
  clear_ = true;
  Invalidate();
}

void TerminalOutput::LearnSize() {
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
      size.ws_col > 0) {
    Resize(size.ws_row, size.ws_col);
  }
}

std::string TerminalOutput::Attributes(int foreground, int background) {
  std::string sgr = "\x1b[0";
  if (foreground >= kBlinking) {
    sgr += ";5";
    foreground -= kBlinking;
  }
  sgr += ';';
  AppendNumber(
      sgr, (foreground >= kBright ? 90 : 30) + kAnsiOfPc[foreground % kBright]);
  sgr += ';';
  AppendNumber(sgr, (background >= kBright ? 100 : 40) +
                        kAnsiOfPc[background % kBright]);
  sgr += 'm';
  return sgr;
}

std::string TerminalOutput::MonochromeAttributes(int foreground,
                                                 int background) {
  std::string sgr = "\x1b[0";
  const bool blinking = foreground >= kBlinking;
  foreground %= kBlinking;
  const bool intense = foreground >= kBright;
  const int ink = foreground % kBright;
  const int paper = background % kBright;
  if (intense) sgr += ";1";
  if (ink == kMonoBlack && paper == kMonoWhite) {
    sgr += ";7";
  } else if (ink == kMonoBlack && paper == kMonoBlack) {
    sgr += ";8";
  } else if (ink == kMonoUnderline) {
    sgr += ";4";
  }
  if (blinking) sgr += ";5";
  sgr += 'm';
  return sgr;
}

std::string TerminalOutput::CellAttributes(const Cell& cell) const {
  return colours_ == Colours::kMonochrome
             ? MonochromeAttributes(cell.foreground, cell.background)
             : Attributes(cell.foreground, cell.background);
}

std::string TerminalOutput::Render(const TextScreen& screen) {
  std::string out;
  if (clear_) {
    // The terminal may hold anything after a resize or a stop: start from
    // an empty screen in its own colours.
    out += kTerminalTake;
    out += "\x1b[0m\x1b[2J";
    clear_ = false;
    Invalidate();
  }
  for (int row = 1; row <= rows_; ++row) {
    for (int column = 1; column <= columns_; ++column) {
      const Cell& cell = screen.At(row, column);
      Cell& shown = shown_[row - 1][column - 1];
      if (drawn_ && shown == cell) continue;
      if (row != cursorRow_ || column != cursorColumn_) {
        AppendCursor(out, row, column);
      }
      const std::string attributes = CellAttributes(cell);
      if (attributes != attributes_) {
        out += attributes;
        attributes_ = attributes;
      }
      AppendCp437Utf8(out, cell.byte);
      shown = cell;
      // After the last visible column the cursor stays on it or waits to
      // wrap, depending on the terminal; address the next cell afresh.
      cursorRow_ = column == columns_ ? 0 : row;
      cursorColumn_ = column == columns_ ? 0 : column + 1;
    }
  }
  drawn_ = true;
  // The cursor shows where the screen's cursor is, or as near as the
  // terminal allows.
  const int cursorRow = std::min(screen.CursorRow(), rows_);
  const int cursorColumn = std::min(screen.CursorColumn(), columns_);
  if (cursorRow != cursorRow_ || cursorColumn != cursorColumn_) {
    AppendCursor(out, cursorRow, cursorColumn);
    cursorRow_ = cursorRow;
    cursorColumn_ = cursorColumn;
  }
  return out;
}

void TerminalOutput::Refresh(const TextScreen& screen) {
  if (finished_) return;
  if (events_ != nullptr) {
    if (events_->away != 0) return;
    if (events_->repaint != 0) {
      // Cleared before the size is asked: a resize that comes in between
      // sets it again and is not lost.
      events_->repaint = 0;
      LearnSize();
      clear_ = true;
    }
  }
  const std::string out = Render(screen);
  if (!out.empty()) WriteAll(fd_, out);
}

}  // namespace tolvane
