// SPDX-License-Identifier: MIT
// What the rooms of the DOS file service share, and only they include: the
// flags of every open, the mode of a new file and how often a file made
// afresh is tried. The tests of a file's status and the reasons of a cause
// are file_fitness.h's.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/files/dos_paths.h"
#include "platform/files/host_errors.h"
#include "platform/files/name_resolver.h"

namespace tolvane {

/// Every open: a symbolic link is not followed, a FIFO never blocks, and the
/// interpreter the program starts inherits no descriptor.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr mode_t kNewFileMode = 0666;  // less the umask
/// How often a file made afresh is tried again when another program makes
/// its name in the instant after the old file was removed.
constexpr int kFreshAttempts = 8;

}  // namespace tolvane
