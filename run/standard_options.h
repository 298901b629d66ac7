// SPDX-License-Identifier: MIT
// The two options every Linux program answers, --help and --version, which
// no target path can be (a target starts at the root).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

/// The program's version, as the build gives it.
extern const std::string_view kProgramVersion;

/// What the program prints for `words` (its name left out) when they are
/// exactly "--help" or exactly "--version"; nothing for any other command
/// line, which is a command tail as always.
std::optional<std::string> StandardOptionAnswer(
    const std::vector<std::string>& words);

}  // namespace tolvane
