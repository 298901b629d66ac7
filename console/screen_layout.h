// SPDX-License-Identifier: MIT
// Every message of the program: its text, where it goes on the 80x25 screen
// and in which colour. Rows and columns count from 1; colours are PC palette
// numbers. The title banner's drawing stays with the banner.
#pragma once

#include <string>
#include <string_view>

#include "program/file_names.h"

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
/// Written on the status row before the scan; no longer than the scan's
/// message that follows it there, so nothing of it is left behind.
inline const std::string kLeftoverRemovedText =
    "Removed old " + std::string(kScratchCopyFile);

/// Blanking writes: how many blanks wipe a row.
constexpr int kCommandRowBlanks = 78;
constexpr int kStatusRowBlanks = 75;
constexpr int kClosingRowBlanks = 79;

/// The error report: the number on row 5, row 6 empty, the line on row 7.
constexpr int kErrorRow = 5;
constexpr std::string_view kErrorNumberText =
    "An Error Has Occurred: Error Number ";
constexpr std::string_view kLineNumberText =
    "                        Line Number ";

/// A line of the help screen.
struct HelpLine {
  int row;
  int column;
  int colour;
  std::string_view text;
};

constexpr HelpLine kHelpErrorLine = {
    14, 17, colour::kLightRed, "Command Line Error: Assuming HELP is Needed"};
constexpr HelpLine kHelpSampleLine = {
    16, 14, colour::kYellow,
    "Sample Command Line:   tolvane \\bbsdir\\welcome.blt"};
constexpr HelpLine kHelpRememberLine = {
    18, 5, colour::kLightRed,
    "Remember: use separate directory for Tolvane & files to be converted."};
constexpr HelpLine kHelpWaitLine = {
    21, 16, colour::kLightGreen,
    "Wait 16 seconds or press any key to continue..."};

/// The countdown number lands on the "16" of the waiting line.
constexpr int kCountdownRow = 21;
constexpr int kCountdownColumn = 20;
constexpr int kCountdownColour = colour::kLightCyan;

/// Blanking writes that take the sample line and the third line away.
constexpr int kHelpSampleBlankColumn = 10;
constexpr int kHelpSampleBlanks = 70;
constexpr int kHelpRememberBlankColumn = 1;
constexpr int kHelpRememberBlanks = 79;

/// Left on standard error after the help screen, where it outlives it.
constexpr std::string_view kUsageHint =
    "usage: tolvane \\DIR\\TARGET.FIL [DV]   (tolvane --help tells more)";
}  // namespace layout

}  // namespace tolvane
