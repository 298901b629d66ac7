// SPDX-License-Identifier: MIT
// The lines of a file's bytes held in memory, cut by the file services'
// line rule (line_rule.h) as their end-of-file test and line read cut them
// from the file.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

class HeldLines {
 public:
  /// `bytes` must outlive this object; a Ctrl-Z ends the data.
  explicit HeldLines(std::string_view bytes);

  /// True when no byte of the data is left: what the end-of-file test says.
  bool AtEnd() const { return at_ == data_.size(); }
  /// The next line, as a line read gives it: a view into the bytes, or
  /// into `spelled` where the line must be spelled out (a NUL dropped, a
  /// lone LF kept); valid until the next call. Only when not AtEnd.
  std::string_view Next(std::string& spelled);

 private:
  std::string_view data_;
  /// Every line ends at a CR: lines are views into the bytes.
  bool plain_;
  std::size_t at_ = 0;
};

}  // namespace tolvane
