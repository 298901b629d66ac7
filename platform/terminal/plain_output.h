// SPDX-License-Identifier: MIT
// Shows the text screen on a standard output that is not a terminal: the text
// written, in the order written, as UTF-8 with LF line ends. Cursor placement,
// colours and clears leave no trace there.
#pragma once

#include <string_view>

#include "platform/screen_output.h"

namespace tolvane {

class PlainOutput : public ScreenOutput {
 public:
  /// Writes to `fd` (not owned), each item at once, so a run that is killed
  /// has shown everything it wrote.
  explicit PlainOutput(int fd);

  void Text(std::string_view cp437) override;
  void LineEnd() override;
  void Refresh(const TextScreen&) override {}

 private:
  int fd_;
};

}  // namespace tolvane
