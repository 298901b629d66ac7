// SPDX-License-Identifier: MIT
// `tolvane --status`: what the next run in the working directory will do,
// worked out by the run's own code, with nothing written.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/files/dos_files.h"

namespace tolvane {

/// What a status report reads, and nothing more.
struct StatusSources {
  /// The host, for the configurations of the units.
  HostFiles& host;
  /// The file services over `host` in the working directory.
  DosFiles& files;
  /// The host path of the working directory.
  std::string hostWorkingDir;
  /// The listing that the interpreter's "dir" makes of the working
  /// directory, held in memory (ListingText), with the host names it leaves
  /// out and why put in its argument. Raises a run-time error when the
  /// directory cannot be listed.
  std::function<std::string(std::vector<UnlistedName>*)> listing;
  /// Where the configurations of the units are (NAME.conf), to find other
  /// instances on this directory; "" for none.
  std::string configurationDir = "/etc/tolvane";
};

struct StatusAnswer {
  int status = 0;      ///< the exit status
  std::string report;  ///< for standard output
  std::string error;   ///< one line for standard error, or ""
};

/// The status report for `targetWords`: the words after "--status", which
/// give the target as a run takes it, or none. The report ends its header
/// with the outcome of the next run as far as it can be known without
/// writing, and the exit status is the one that run will have: 0 when it
/// is expected to install a screen, 2 when it shows the help screen, else
/// the run-time error number it is expected to end with. 2 with a usage
/// line when the words name no target; the run-time error number with a
/// cause line when the directory cannot be read.
StatusAnswer ReportStatus(StatusSources& sources,
                          const std::vector<std::string>& targetWords);

}  // namespace tolvane
