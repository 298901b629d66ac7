// SPDX-License-Identifier: MIT
// The whole platform for a unit test: a fresh temporary working directory on
// the real disk behind a host-file layer that records and fails calls, the
// command interpreter run in-process, an 80x25 screen model, and the fake
// clock, keyboard and tone.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_runner.h"
#include "platform/fakes/fake_devices.h"
#include "platform/fakes/faulty_host_files.h"
#include "platform/files/dos_files.h"
#include "platform/platform.h"
#include "platform/text_screen.h"
#include "tests/support/host_disk.h"

namespace tolvane {

/// Records each command; carries it out with the real interpreter's code in
/// the test's working directory over the program's file services, as a real
/// run does, unless told to fail or to do something else, and raises the
/// failure its exit status reports, as the real runner does.
class FakeCommandRunner : public CommandRunner {
 public:
  FakeCommandRunner(DosFiles& files, std::string hostWorkingDir)
      : files_(files), dir_(std::move(hostWorkingDir)) {}

  void Run(const std::string& command) override;

  std::vector<std::string> commands;
  /// When not 0, the interpreter "cannot be started": Run raises this.
  int failWith = 0;
  /// The host's reason the failing command gives with failWith.
  std::string failCause = "the command failed";
  /// When set, called instead of the interpreter: a program of its own,
  /// whose output is never handed over.
  std::function<void(const std::string&)> action;
  /// Whether output the interpreter sends into a file is handed over, as
  /// the real runner hands it over, or the program must read the file.
  bool handsOverOutput = true;

  std::optional<WrittenOutput> TakeWrittenOutput() override;

 private:
  DosFiles& files_;
  std::string dir_;
  std::optional<WrittenOutput> written_;
};

class FakePlatform {
  /// The temporary working directory this platform made, if it made one;
  /// first, so that it goes after everything that works in it.
  std::optional<TempDir> ownDir_;

 public:
  FakePlatform();
  /// A platform over an existing working directory, which it leaves in
  /// place at the end: the next run in the same directory, as a new process
  /// would see it.
  explicit FakePlatform(std::string existingDir);
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  /// The working directory as the program names it: a path from the root
  /// with backslashes, upper-cased, ending in a backslash.
  std::string DosDir() const;
  /// Host path of a name in the working directory (no case folding).
  std::string Path(const std::string& hostName) const;
  void WriteFile(const std::string& hostName, const std::string& bytes);
  std::string ReadFile(const std::string& hostName) const;
  bool Exists(const std::string& hostName) const;
  /// Host names in the working directory, sorted, less the directory's
  /// lock files (a run's lock is held until its file services end).
  std::vector<std::string> Names() const;

  std::string dir;  ///< host path of the working directory
  FaultyHostFiles host;
  DosFiles files;
  FakeCommandRunner commands;
  RecordingOutput output;
  TextScreen screen;
  FakeClock clock;
  FakeKeyboard keyboard;
  RecordingTone tone;
  Platform platform;
  bool released = false;
  /// The lines left for standard error, in order.
  std::vector<std::string> notices;

 private:
  FakePlatform(std::optional<TempDir> ownDir, std::string existingDir);
};

}  // namespace tolvane
