// SPDX-License-Identifier: MIT
#include "run/standard_options.h"

#include "platform/files/dos_paths.h"
#include "platform/run_time_error.h"
#include "platform/shown_text.h"
#include "program/program.h"
#include "program/program_state.h"
#include "run/command_line.h"

namespace tolvane {

#ifndef TOLVANE_VERSION
#error "the build names the version in TOLVANE_VERSION"
#endif
// Answers two kinds of question about a command line, handing the results back as values.
// StandardOptionAnswer returns the whole text for a lone --help or --version. CheckTarget sends
// the words through ReadCommandTail, SplitTarget and ParseDosPath in that order, and the first
// step that objects decides the status: an unusable tail or split gives kExitHelpShown, a refused
// path gives its run-time error number. ReportStatus makes the same length and split tests on its
// own, so a change to those rules belongs in both places.
const std::string_view kProgramVersion = TOLVANE_VERSION;

namespace {

// StandardOptionAnswer returns this text as it stands, so it carries its own line breaks, the last
// one included. The test compares the first line to the letter.
constexpr std::string_view kUsage =
    "Usage: tolvane [C:]\\DIR\\TARGET.FIL [DV]\n"
    "       tolvane --status [[C:]\\DIR\\TARGET.FIL]\n"
    "       tolvane --check-target [C:]\\DIR\\TARGET.FIL [DV]\n"
    "       tolvane --help | --version\n"
    "\n"
    "Installs the next screen file of the working directory, in name order,\n"
    "over the target file, and remembers its place in tl.dat. Run it from\n"
    "the directory that holds the screens.\n"
    "\n"
    "The target is a path from the root with backslashes, found without\n"
    "regard to case: \\SRV\\BBS\\WELCOME.BLT is /srv/bbs/welcome.blt.\n"
    "DV at the end does the same job quietly, without the title banner and\n"
    "the progress messages.\n"
    "--status lists the rotation set in order and says which screen the\n"
    "next run installs and how that run is expected to end, writing\n"
    "nothing, and exits with that run's expected status; with a target it\n"
    "also leaves out a file of the target's name and checks the target.\n"
    "--check-target says whether a run with that command line could use\n"
    "its target (the 126 characters DOS passes, a path from the root, no\n"
    "blank or character DOS forbids in a name); it exits 0 when it could,\n"
    "else with the run's exit status and the reason on standard error.\n"
    "\n"
    "A file whose name is not a DOS 8.3 name, such as christmas-2026.ans,\n"
    "rotates under a short alias such as CHRIS~RE.ANS and keeps its name.\n"
    "A command line that cannot be used shows the help screen for 16\n"
    "seconds or until a key; an error report waits about 3 seconds, then\n"
    "one line on standard error gives the error, what was being done, the\n"
    "file and the reason.\n"
    "\n"
    "Exit status: 0 a screen was installed; 2 the command line could not be\n"
    "used and the help screen was shown; any other value is the run-time\n"
    "error number of the error report (9 no screen to rotate, 53 file not\n"
    "found, 70 held by another run, 73 the file system cannot lock, 75\n"
    "refused or read-only, 76 path not found, ...).\n"
    "\n"
    "Environment: NO_COLOR (not empty) draws in the terminal's own colours;\n"
    "TERM unset, empty or dumb gives plain lines; COMSPEC names another\n"
    "command interpreter. See tolvane(1).\n";

// What --version prints after the name and version: who holds the copyright,
// the licence and that there is no warranty.
constexpr std::string_view kVersionNotice =
    "Copyright (C) 2026 The Tolvane developers\n"
    "License: MIT <https://opensource.org/licenses/MIT>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Callers pass the reason raw: it may quote the command line, so the whole of it goes through
// ShownText here.
TargetCheck HelpScreen(std::string reason) {
  return {kExitHelpShown, "a run shows the help screen: " + ShownText(reason)};
}

}  // namespace

TargetCheck CheckTarget(const std::vector<std::string>& words) {
  const std::string tail = ReadCommandTail(words);
  // Measured on the joined tail, blank and DV included: a 123-character target with " DV" makes
  // 126 and passes, one character more makes 127. Tested before the split, so an overlong line is
  // reported for its length whatever else is wrong with it.
  if (tail.size() > kLongestCommandTail) {
    return HelpScreen("the command line is " + std::to_string(tail.size()) +
                      " characters long, more than the " +
                      std::to_string(kLongestCommandTail) + " DOS passes");
  }
  const TargetParts target = SplitTarget(tail);
  if (!target.usable) {
    return HelpScreen("the command line \"" + tail +
                      "\" names no target from the root with backslashes, "
                      "such as \\SRV\\BBS\\WELCOME.BLT");
  }
  // A split can be usable and still hold no file name; that is status 2, not a run-time error.
  if (target.file.empty()) {
    return HelpScreen("the command line \"" + tail + "\" names no file");
  }
  try {
    const DosPath path =
        ParseDosPath(target.drive + target.dir + target.file, "/");
    // "." and ".." name the directory itself or its parent, never a file.
    if (target.file == "." || target.file == "..") {
      // Reached only once the path has parsed, so an error in the drive or a directory name comes
      // first. The catch below turns this raise into status 75, in the same form as the errors of
      // ParseDosPath.
      Raise(err::kPathFileAccessError,
            "naming " + path.full + ": the target is a directory");
    }
  } catch (const RunTimeError& error) {
    return {error.number(),
            ErrorText(error.number()) + ": " + ShownText(error.cause())};
  }
  // The defaults, status 0 and an empty reason, mean that the target can be used.
  return {};
}

std::optional<std::string> StandardOptionAnswer(
    const std::vector<std::string>& words) {
  // Also guards words[0] below against an empty command line.
  if (words.size() != 1) return std::nullopt;
  if (words[0] == "--help") return std::string(kUsage);
  if (words[0] == "--version") {
    // The views become strings first, since a string and a string_view do not join with +.
    return "tolvane " + std::string(kProgramVersion) + "\n" +
           std::string(kVersionNotice);
  }
  return std::nullopt;
}

}  // namespace tolvane
