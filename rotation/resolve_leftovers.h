// SPDX-License-Identifier: MIT
// A scratch copy "tmp.fil" that an earlier run left behind when it was cut
// short, dealt with before anything is listed.
#pragma once

#include <string>

#include "program/program.h"

namespace tolvane {

/// The name of the screen that the stored rotation index selects in the
/// catalogue of the last run, when that file is missing from the working
/// directory; "" when the state, the catalogue or the entry says nothing
/// usable, or when the file is there.
std::string MissingScreen(DosFiles& files);

/// The name under which a run gives "tmp.fil" back: the missing screen
/// (MissingScreen) when the copy holds exactly what the target at
/// `targetPath` holds; "" when the run removes the copy instead, and when
/// `targetPath` is "". Reads only.
std::string LeftoverGivenBackAs(DosFiles& files, const std::string& targetPath);

/// When "tmp.fil" is in the working directory: if it is the only copy of
/// the screen that the stored index names (that file is missing) and holds
/// what the target holds (the screen itself was moved there), it takes
/// that name back; otherwise it is removed, and the status line says so
/// unless the run is quiet. No file is ever overwritten.
void ResolveLeftovers(Program& program);

}  // namespace tolvane
