// SPDX-License-Identifier: MIT
// Host files outside the DOS drive's rules, read as they stand: the few
// that the program reads beside its working directory (the configurations
// of the units), never written.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/files/host_files.h"

namespace tolvane {

/// The names of the host directory `dir` in byte order; none when it
/// cannot be read.
std::vector<std::string> HostNamesOf(HostFiles& host, const std::string& dir);

/// Up to `limit` bytes (and at most one read more) of the host file `path`,
/// not followed through a link; "" when it cannot be opened.
std::string ReadHostText(HostFiles& host, const std::string& path,
                         size_t limit);

/// True when the host path `path` is itself a directory (not a link to
/// one) and the one the host path `dir` names.
bool IsSameHostDirectory(HostFiles& host, const std::string& path,
                         const std::string& dir);

}  // namespace tolvane
