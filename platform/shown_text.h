// SPDX-License-Identifier: MIT
// Text from the host (names, paths, bytes of a file) as a terminal may show
// it: whatever a terminal would act on instead of print stands as \xNN.
// The standard-error line, --status and the command interpreter's messages
// all show host text through these two functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

/// How many bytes of a quoted value are shown before it is cut.
constexpr std::size_t kQuotedBytes = 40;

/// `bytes` with every byte that is not printable shown as \xNN (capital
/// hex digits): C0 controls, DEL, C1 controls both as single bytes and in
/// their UTF-8 form C2 80 to C2 9F, and every byte that is not part of a
/// well-formed UTF-8 sequence. Printable ASCII and well-formed UTF-8 pass
/// as they are, so text already shown is shown unchanged.
std::string ShownText(std::string_view bytes);

/// `value` in double quotes, shown as ShownText shows it; a value longer
/// than `limit` bytes is cut after them and marked: "12345..." (1048576
/// bytes). A UTF-8 sequence is never cut in two.
std::string QuotedText(std::string_view value,
                       std::size_t limit = kQuotedBytes);

}  // namespace tolvane
