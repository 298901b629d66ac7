// SPDX-License-Identifier: MIT
#include "platform/files/held_lines.h"

#include "platform/files/line_rule.h"

namespace tolvane {

namespace {

/// True when every line of `data` ends at a CR (with the LF after it) and
/// nothing else in it means anything to a line read: no NUL, and no LF that
/// follows no CR. Such bytes are cut at each CR alone.
bool EndsEveryLineAtCr(std::string_view data) {
  if (data.find('\0') != std::string_view::npos) return false;
  for (std::size_t lf = data.find(kLf); lf != std::string_view::npos;
       lf = data.find(kLf, lf + 1)) {
    if (lf == 0 || data[lf - 1] != kCr) return false;
  }
  return true;
}

}  // namespace

HeldLines::HeldLines(std::string_view bytes)
    : data_(bytes.substr(0, bytes.find(kCtrlZ))),
      plain_(EndsEveryLineAtCr(data_)) {}

std::string_view HeldLines::Next(std::string& spelled) {
  if (plain_) {
    // Without a LF of its own no CR is text: each one ends a line.
    const std::size_t cr = data_.find(kCr, at_);
    const std::size_t end = cr == std::string_view::npos ? data_.size() : cr;
    const std::string_view line = data_.substr(at_, end - at_);
    at_ = end == data_.size() ? end : end + 1;
    if (at_ < data_.size() && data_[at_] == kLf) ++at_;
    return line;
  }
  spelled.clear();
  LineCut cut;
  at_ += cut.Take(data_.substr(at_), spelled);
  return spelled;
}

}  // namespace tolvane
