// SPDX-License-Identifier: MIT
// Where the text screen's contents are shown: a terminal, plain standard
// output, or nothing at all in tests.
#pragma once

#include <string_view>

namespace tolvane {

class TextScreen;

/// Receives every change the text screen makes. The screen model is the
/// truth; an output only shows it.
class ScreenOutput {
 public:
  virtual ~ScreenOutput() = default;

  /// Bytes of code page 437 written as one item, in the order written.
  virtual void Text(std::string_view cp437) = 0;

  /// An end of line was written.
  virtual void LineEnd() = 0;

  /// Called after every screen operation: the model may have changed any
  /// cell, the cursor or the colours.
  virtual void Refresh(const TextScreen& screen) = 0;
};

}  // namespace tolvane
