// SPDX-License-Identifier: MIT
#include "console/banner.h"

#include <array>
#include <string>
#include <string_view>

#include "console/display.h"
#include "console/screen_layout.h"

namespace tolvane {

namespace {

// Draws the title banner as 13 rows of code page 437 characters: two border rows, eight logo rows,
// two border rows and a version line. Borders are made by repeating a pair of corner characters 39
// times, which fills 78 columns. Logo rows are kept as readable drawings and translated one by one
// as they are written. Colours are set before each group, since they apply to the text written
// after them.
constexpr int kBorderPairs = 39;
constexpr std::string_view kTopBorderPair = "\xC9\xBB";     // ╔╗
constexpr std::string_view kBottomBorderPair = "\xC8\xBC";  // ╚╝
constexpr std::string_view kVersionLine = " Version 2.0";

// The name drawn in outlined letters. Each letter's right-hand edges are
// double lines, every other edge a single line. Drawn with stand-ins that
// LogoLine turns into the line-drawing characters of code page 437:
//   - ─   | │   r ┌   7 ┐   L └   J ┘   H ║   q ╖   d ╜   p ╓   b ╙
// clang-format off
constexpr std::array<std::string_view, 8> kLogoDrawing = {
    " r------------q             r----q",
    " L----7  p----d             |    H",
    "      |  H       r-------q  |    H  r--q   r--q  r------q  r------q  r------q",
    "      |  H       |p-----7H  |    H  |  H   |  H  L----7 H  | p--7 H  |p--7  H",
    "      |  H       |H     |H  |    H  L7 bq rJ pd  r----J H  | H  | H  |b--J  H",
    "      |  H       |H     |H  |    H   |  H |  H   |p--7  H  | H  | H  |  p---d",
    "      |  H       |b-----JH  |    H   |  b-J  H   |b--J  H  | H  | H  |  b---q",
    "      L--d       L-------d  L----d   L-------d   L------d  L-d  L-d  L------d",
};
// clang-format on

std::string LogoLine(std::string_view drawing) {
  // One byte goes out for each byte in, so a row keeps the length and the columns of its drawing.
  std::string line;
  for (char c : drawing) {
    switch (c) {
      case '-':
        line += '\xC4';
        break;
      case '|':
        line += '\xB3';
        break;
      case 'r':
        line += '\xDA';
        break;
      case '7':
        line += '\xBF';
        break;
      case 'L':
        line += '\xC0';
        break;
      case 'J':
        line += '\xD9';
        break;
      case 'H':
        line += '\xBA';
        break;
      case 'q':
        line += '\xB7';
        break;
      case 'd':
        line += '\xBD';
        break;
      case 'p':
        line += '\xD6';
        break;
      case 'b':
        line += '\xD3';
        break;
      default:
        line += c;
        break;
    }
  }
  return line;
}

std::string Repeated(std::string_view pair, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += pair;
  return text;
}

void WriteLine(Program& program, std::string_view text) {
  program.os.screen.WriteText(text);
  // Moves to the next row, so each call must pass one whole row.
  program.os.screen.EndLine();
}

// The row of upper corners directly above the row of lower corners closes into 39 small boxes side
// by side.
void WriteBorders(Program& program) {
  WriteLine(program, Repeated(kTopBorderPair, kBorderPairs));
  WriteLine(program, Repeated(kBottomBorderPair, kBorderPairs));
}

}  // namespace

void ShowBanner(Program& program) {
  ProcedureLine procedure(program, line::kShowBanner);
  // Leaves before the first colour change, so quiet mode alters neither the colours nor the
  // cursor.
  if (program.state.quietMode != kFalse) return;
  SetColours(program, colour::kLightBlue, colour::kBlack);
  WriteBorders(program);
  SetColours(program, colour::kLightCyan, colour::kBlack);
  for (std::string_view drawing : kLogoDrawing) {
    WriteLine(program, LogoLine(drawing));
  }
  SetColours(program, colour::kLightBlue, colour::kBlack);
  WriteBorders(program);
  SetColours(program, colour::kBlue, colour::kBlack);
  WriteLine(program, kVersionLine);
}

}  // namespace tolvane
