// SPDX-License-Identifier: MIT
// A platform for one fuzz input: the real file services in a scratch
// directory made once per harness process, a screen with no output, and the
// fake clock, keyboard and tone. Cheap to make afresh for every input.
#pragma once

#include <string>
#include <string_view>

#include "platform/fakes/fake_devices.h"
#include "platform/fakes/fake_platform.h"
#include "platform/files/dos_files.h"
#include "platform/files/posix_host_files.h"
#include "platform/platform.h"
#include "platform/text_screen.h"
#include "tests/support/host_disk.h"

namespace tolvane::fuzz {

/// The harness's scratch directory, removed when the process ends normally.
inline const std::string& ScratchDirectory() {
  static const TempDir dir("tolvane-fuzz");
  return dir.path();
}

/// Writes `bytes` as the file `name` of the scratch directory.
inline void PutFile(const std::string& name, std::string_view bytes) {
  WriteHostFile(ScratchDirectory() + "/" + name, std::string(bytes));
}

struct FuzzPlatform {
  FuzzPlatform()
      : files(host, ScratchDirectory()),
        commands(files, ScratchDirectory()),
        keyboard(clock),
        platform{files, commands, screen, keyboard, clock, tone} {
    // Any wait ends at once.
    keyboard.TypeAhead();
  }

  PosixHostFiles host;
  DosFiles files;
  FakeCommandRunner commands;
  TextScreen screen;
  FakeClock clock;
  FakeKeyboard keyboard;
  RecordingTone tone;
  Platform platform;
};

}  // namespace tolvane::fuzz
