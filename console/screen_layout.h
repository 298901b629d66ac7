// SPDX-License-Identifier: MIT
// Where every message of the program goes on the 80x25 screen, and in which
// colour. Rows and columns count from 1; colours are PC palette numbers.
#pragma once

#include <string_view>

namespace tolvane {

/// The PC palette numbers the program uses.
namespace colour {
constexpr int kBlack = 0;
constexpr int kBlue = 1;
constexpr int kWhite = 7;
constexpr int kLightBlue = 9;
constexpr int kLightGreen = 10;
constexpr int kLightCyan = 11;
constexpr int kLightRed = 12;
constexpr int kYellow = 14;
}  // namespace colour

namespace layout {
/// The status line, shared by the scan, the selection and the installation.
constexpr int kStatusRow = 17;
constexpr int kStatusColumn = 2;
/// Where the command interpreter's own output lands during the copy.
constexpr int kCommandRow = 20;
/// The closing line.
constexpr int kClosingRow = 21;
constexpr int kClosingColumn = 24;

constexpr int kScanningColour = colour::kYellow;
constexpr int kDeterminingColour = colour::kLightRed;
constexpr int kCopyingColour = colour::kLightCyan;
constexpr int kClosingColour = colour::kLightCyan;

constexpr std::string_view kScanningText = "Scanning Directory...";
constexpr std::string_view kDeterminingText = "Determining ";
constexpr std::string_view kDeterminingEnd = "...";
constexpr std::string_view kCopyingText = "Copying ";
constexpr std::string_view kCopyingTo = " to ";
constexpr std::string_view kClosingText = "Thank you for using Tolvane!";
constexpr std::string_view kLeftoverRemovedText =
    "Removed tmp.fil, left by an earlier run";

/// Blanking writes: how many blanks wipe a row.
constexpr int kCommandRowBlanks = 78;
constexpr int kStatusRowBlanks = 75;
constexpr int kClosingRowBlanks = 79;
}  // namespace layout

}  // namespace tolvane
