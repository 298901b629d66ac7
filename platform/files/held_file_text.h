// SPDX-License-Identifier: MIT
// The text of a run's lock file, ".tolvane.held": which run on which machine
// holds the directory, written by the run that takes it and read by the
// runs that wait for it.
#pragma once

#include <string>
#include <string_view>

#include "platform/files/host_files.h"

namespace tolvane {

/// What ".tolvane.held" says: one "key=value" line each for the host name,
/// the boot id, the process number and its start time.
std::string HeldFileText(const RunIdentity& who);
/// The run a lock file names, when its text is whole: false for a file cut
/// short, empty, or written by something else.
bool ReadHeldFileText(std::string_view text, RunIdentity* who);

}  // namespace tolvane
