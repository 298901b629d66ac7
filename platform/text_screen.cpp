// SPDX-License-Identifier: MIT
#include "platform/text_screen.h"

#include "platform/run_time_error.h"

namespace tolvane {

// Holds the screen as a grid of cells and hands itself to the optional output after a change.
// WriteText may first move to a new row, then stores its bytes one by one through Put; Put and
// EndLine both rely on NextRow, the one place that scrolls. Cells take the colour state that
// stands when they are written. Places and colours are checked before anything is assigned, so a
// refused call leaves the state as it was.
TextScreen::TextScreen(ScreenOutput* output) : output_(output) {}

void TextScreen::Changed() {
  if (output_ != nullptr) output_->Refresh(*this);
}

void TextScreen::Clear() {
  for (auto& row : cells_) {
    for (auto& cell : row) {
      cell = Cell{' ', static_cast<uint8_t>(foreground_),
                  static_cast<uint8_t>(background_)};
    }
  }
  row_ = 1;
  column_ = 1;
  Changed();
}

void TextScreen::Locate(int row, int column) {
  if (row < 1 || row > kRows || column < 1 || column > kColumns) {
    Raise(err::kIllegalFunctionCall,
          "placing the cursor at row " + std::to_string(row) + ", column " +
              std::to_string(column) + ": off the screen");
  }
  row_ = row;
  column_ = column;
  Changed();
}

void TextScreen::SetColour(int foreground) {
  if (foreground < 0 || foreground > 31) {
    Raise(err::kIllegalFunctionCall,
          "setting colour " + std::to_string(foreground) + ": no such colour");
  }
  foreground_ = foreground;
  Changed();
}

void TextScreen::SetColour(int foreground, int background) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
    Raise(err::kIllegalFunctionCall,
          "setting colours " + std::to_string(foreground) + " on " +
              std::to_string(background) + ": no such colour");
  }
  foreground_ = foreground;
  background_ = background;
  Changed();
}

void TextScreen::NextRow() {
  column_ = 1;
  // Row 25 comes in here too: it keeps its own cells, rows 1 to 24 scroll, and the cursor lands on
  // row 24.
  if (row_ >= kScrollBottom) {
    // Rows 1 to 24 move up one; row 24 comes in blank in the colour state.
    for (int r = 0; r + 1 < kScrollBottom; ++r) cells_[r] = cells_[r + 1];
    for (auto& cell : cells_[kScrollBottom - 1]) {
      cell = Cell{' ', static_cast<uint8_t>(foreground_),
                  static_cast<uint8_t>(background_)};
    }
    row_ = kScrollBottom;
  } else {
    ++row_;
  }
}

void TextScreen::Put(uint8_t byte) {
  cells_[row_ - 1][column_ - 1] = Cell{byte, static_cast<uint8_t>(foreground_),
                                       static_cast<uint8_t>(background_)};
  // Wraps as soon as column 80 is filled, so the column is within 1 to 80 for the next Put.
  if (column_ == kColumns) {
    NextRow();
  } else {
    ++column_;
  }
}

void TextScreen::WriteText(std::string_view cp437) {
  // Line fitting: an item that does not fit in the rest of the row starts on
  // the next one, unless the cursor already stands at column 1.
  const int room = kColumns - column_ + 1;
  // At column 75 the room is 6, so an item of 7 bytes moves down first.
  if (static_cast<int>(cp437.size()) > room && column_ != 1) NextRow();
  for (char c : cp437) Put(static_cast<uint8_t>(c));
  if (output_ != nullptr) output_->Text(cp437);
  Changed();
}

std::string TextScreen::NumberText(int32_t value) {
  // Widened because -2147483648 has no positive counterpart in 32 bits.
  const int64_t wide = value;
  std::string text = wide < 0 ? "-" : " ";
  text += std::to_string(wide < 0 ? -wide : wide);
  text += ' ';
  return text;
}

void TextScreen::WriteNumber(int32_t value) { WriteText(NumberText(value)); }

void TextScreen::EndLine() {
  NextRow();
  if (output_ != nullptr) output_->LineEnd();
  Changed();
}

const Cell& TextScreen::At(int row, int column) const {
  // Checked access: a place off the grid throws std::out_of_range, row 0 included, as -1 turns
  // into a huge index.
  return cells_.at(row - 1).at(column - 1);
}

std::string TextScreen::RowText(int row, int column, int length) const {
  std::string text;
  // A length that runs past column 80 is cut there.
  for (int c = column; c < column + length && c <= kColumns; ++c) {
    text += static_cast<char>(At(row, c).byte);
  }
  return text;
}

}  // namespace tolvane
