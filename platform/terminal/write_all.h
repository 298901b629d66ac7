// SPDX-License-Identifier: MIT
// Writing the whole of a buffer to a file descriptor: screen output, the
// terminal bell and the terminal resets all go out this way.
#pragma once

#include <string_view>

namespace tolvane {

/// Writes every byte of `bytes` to `fd`, carrying on after short writes, EINTR
/// and EAGAIN. A reader that has gone away (EPIPE) does not kill the program
/// with SIGPIPE: a run that has begun to rotate files must not stop half way
/// because nobody reads its output any more. False when the bytes could not
/// all be written.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace tolvane
