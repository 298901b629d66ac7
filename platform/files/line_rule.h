// SPDX-License-Identifier: MIT
// The line rule of the file services, in one place: how a line read cuts
// lines from bytes. A line runs up to a CR, and a LF right after the CR is
// taken too; a LF that follows no CR stays in the text, and so does a CR
// right after such a LF; NUL bytes are dropped; a Ctrl-Z ends the data. The
// file reader cuts its blocks with it, and the held bytes their lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = 0x1A;

/// Cuts one line from bytes that may come in pieces (the blocks a file is
/// read in): each piece is given to Take until the line has ended or the
/// data has.
class LineCut {
 public:
  /// Takes bytes from the front of `bytes` into `line`, as far as the end of
  /// the line, the end of the bytes, or a Ctrl-Z (which it leaves: the data
  /// ends there). Returns how many bytes it took.
  size_t Take(std::string_view bytes, std::string& line);
  /// True once the line has ended within the bytes given: its CR taken, and
  /// the byte after it seen. A line also ends where the data ends.
  bool ended() const { return state_ == State::kEnded; }

 private:
  enum class State {
    kText,
    kAfterLf,  ///< a CR next is text
    kAfterCr,  ///< a LF next is taken, and the line has ended
    kEnded,
  };
  State state_ = State::kText;
};

/// The bytes a line read sees of `bytes`: those before the first Ctrl-Z.
std::string_view DataBeforeCtrlZ(std::string_view bytes);

/// True when every line of `data` (bytes before any Ctrl-Z) ends at a CR,
/// with or without a LF after it, and nothing else in it means anything to
/// a line read: no NUL, and no LF that follows no CR. LineCut cuts such
/// bytes at each CR alone, as CutAtCr does.
bool CutsAtEachCr(std::string_view data);

/// In `data` for which CutsAtEachCr holds: the line that starts at `*at`,
/// up to the next CR or the end, with `*at` moved past the CR and a LF
/// right after it. A view into `data`: nothing is copied.
std::string_view CutAtCr(std::string_view data, size_t* at);

/// True when no byte of `bytes` ends or changes a line as a line read cuts
/// one (CR, LF, NUL, Ctrl-Z): the bytes read back as they stand.
bool ReadsBackWhole(std::string_view bytes);

}  // namespace tolvane
