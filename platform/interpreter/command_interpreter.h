// SPDX-License-Identifier: MIT
// The platform's DOS command interpreter: "dir" and "copy" with the
// redirections ">", ">>" and "<" and the device "nul". Built as its own
// program beside tolvane; the same code runs in-process in tests.
#pragma once

#include <string>

#include "platform/command_runner.h"

namespace tolvane {

class DosFiles;
class HostFiles;

/// Carries out one command text as "/C text" would, in the host directory
/// `hostWorkingDir`, writing to `standardOutput` unless redirected. Returns
/// when the command did what it says, else raises the run-time error of the
/// failure (61 disk full, 57 I/O error, 53 source missing, 70 locked, 5 a
/// command or parameter it does not know...), after the message the command
/// shows. No text of a name ever reaches a shell.
void RunInterpreter(const std::string& commandText, HostFiles& host,
                    const std::string& hostWorkingDir, int standardOutput);
/// What "copy" does with the copy it has made.
enum class CopyFlush {
  kToDisk,    ///< puts its bytes on the disk before the command ends
  kByCaller,  ///< leaves that to the program that runs the interpreter
};

/// The same, finding names through `files` (in the same working
/// directory): the program's own file services when the interpreter
/// runs inside it, so both know the same names and spellings. With
/// CopyFlush::kByCaller the program flushes a copy itself once it has
/// checked it, so the copy is put on the disk once, after its times are set.
/// When `written` is given and the command's output went with ">" into a
/// file, the whole output and the file's status go there once the command
/// has done what it says; otherwise it is left as it is.
void RunInterpreter(const std::string& commandText, DosFiles& files,
                    const std::string& hostWorkingDir, int standardOutput,
                    CopyFlush copyFlush = CopyFlush::kToDisk,
                    WrittenOutput* written = nullptr);

}  // namespace tolvane
