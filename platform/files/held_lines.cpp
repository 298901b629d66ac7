// SPDX-License-Identifier: MIT
#include "platform/files/held_lines.h"

#include "platform/files/line_rule.h"

namespace tolvane {

// Decides once, over the data before any Ctrl-Z, whether lines can be returned as views or must be
// spelled out in the caller's buffer.
HeldLines::HeldLines(std::string_view bytes)
    : data_(DataBeforeCtrlZ(bytes)), plain_(CutsAtEachCr(data_)) {}

std::string_view HeldLines::Next(std::string& spelled) {
  if (plain_) return CutAtCr(data_, &at_);
  spelled.clear();
  LineCut cut;
  at_ += cut.Take(data_.substr(at_), spelled);
  return spelled;
}

}  // namespace tolvane
