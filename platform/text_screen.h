// SPDX-License-Identifier: MIT
// The PC text screen: 80 columns by 25 rows of code page 437 characters, each
// with a colour, plus the cursor and the colour state. Rows 1 to 24 scroll,
// row 25 does not. Rows and columns count from 1.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen_output.h"

namespace tolvane {

struct Cell {
  uint8_t byte = ' ';
  uint8_t foreground = 7;  ///< 0 to 31; 16 and above blink
  uint8_t background = 0;  ///< 0 to 15
  bool operator==(const Cell&) const = default;
};

class TextScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr int kScrollBottom = 24;  ///< last row of the scroll area

  /// `output` (may be null) is told of every change.
  explicit TextScreen(ScreenOutput* output = nullptr);

  /// Every cell becomes a blank in the colour state; cursor to row 1, col 1.
  void Clear();
  /// Places the cursor. Raises 5 for a row outside 1..25 or column 1..80.
  void Locate(int row, int column);
  /// Sets the foreground (0..31) alone; the background stays. Raises 5.
  void SetColour(int foreground);
  /// Sets foreground (0..31) and background (0..15). Raises 5.
  void SetColour(int foreground, int background);
  /// Writes one text item, fitting it to the row first.
  void WriteText(std::string_view cp437);
  /// Writes one number item in the console number format: sign position,
  /// digits, one trailing blank.
  void WriteNumber(int32_t value);
  /// Cursor to column 1 of the next row; from row 24 or 25 the scroll area
  /// moves up one row and the cursor goes to row 24.
  void EndLine();

  /// The console number format of `value` (" 16 ", "-5 ").
  static std::string NumberText(int32_t value);

  const Cell& At(int row, int column) const;
  /// The bytes of `length` cells of a row from `column`.
  std::string RowText(int row, int column = 1, int length = kColumns) const;
  int CursorRow() const { return row_; }
  int CursorColumn() const { return column_; }
  int Foreground() const { return foreground_; }
  int Background() const { return background_; }

 private:
  void Put(uint8_t byte);
  void NextRow();
  void Changed();

  ScreenOutput* output_;
  std::array<std::array<Cell, kColumns>, kRows> cells_{};
  int row_ = 1;
  int column_ = 1;
  int foreground_ = 7;
  int background_ = 0;
};

}  // namespace tolvane
