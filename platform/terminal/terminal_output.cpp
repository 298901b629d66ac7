#include "platform/terminal/terminal_output.h"

#include "platform/terminal/cp437.h"
#include "platform/terminal/write_all.h"

namespace tolvane {

namespace {

// ANSI colour offsets (30 + n, 40 + n) of the PC palette 0 to 7: the PC
// numbers blue as 1 and red as 4, ANSI the other way round.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kBlinking = 16;
constexpr int kBright = 8;

void AppendNumber(std::string& out, int value) { out += std::to_string(value); }

void AppendCursor(std::string& out, int row, int column) {
  out += "\x1b[";
  AppendNumber(out, row);
  out += ';';
  AppendNumber(out, column);
  out += 'H';
}

}  // namespace

TerminalOutput::TerminalOutput(int fd) : fd_(fd) {}

TerminalOutput::~TerminalOutput() { Finish(); }

void TerminalOutput::Start() {
  if (started_) return;
  started_ = true;
  WriteAll(fd_, "\x1b[?1049h\x1b[0m\x1b[2J\x1b[H");
  Invalidate();
}

void TerminalOutput::Finish() {
  if (!started_) return;
  started_ = false;
  finished_ = true;
  WriteAll(fd_, kTerminalReset);
}

void TerminalOutput::Invalidate() {
  drawn_ = false;
  cursorRow_ = cursorColumn_ = 0;
  foreground_ = background_ = -1;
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

std::string TerminalOutput::Render(const TextScreen& screen) {
  std::string out;
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    for (int column = 1; column <= TextScreen::kColumns; ++column) {
      const Cell& cell = screen.At(row, column);
      Cell& shown = shown_[row - 1][column - 1];
      if (drawn_ && shown == cell) continue;
      if (row != cursorRow_ || column != cursorColumn_) {
        AppendCursor(out, row, column);
      }
      if (cell.foreground != foreground_ || cell.background != background_) {
        out += Attributes(cell.foreground, cell.background);
        foreground_ = cell.foreground;
        background_ = cell.background;
      }
      AppendCp437Utf8(out, cell.byte);
      shown = cell;
      // After the last column the terminal waits to wrap; address the next
      // cell afresh rather than rely on how it does that.
      cursorRow_ = column == TextScreen::kColumns ? 0 : row;
      cursorColumn_ = column == TextScreen::kColumns ? 0 : column + 1;
    }
  }
  drawn_ = true;
  if (screen.CursorRow() != cursorRow_ ||
      screen.CursorColumn() != cursorColumn_) {
    AppendCursor(out, screen.CursorRow(), screen.CursorColumn());
    cursorRow_ = screen.CursorRow();
    cursorColumn_ = screen.CursorColumn();
  }
  return out;
}

void TerminalOutput::Refresh(const TextScreen& screen) {
  if (finished_) return;
  const std::string out = Render(screen);
  if (!out.empty()) WriteAll(fd_, out);
}

}  // namespace tolvane
