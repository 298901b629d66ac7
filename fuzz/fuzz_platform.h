// SPDX-License-Identifier: MIT
// A platform for one fuzz input: the real file services in a scratch
// directory made once per harness process, a screen with no output, and the
// fake clock, keyboard and tone. Cheap to make afresh for every input.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/fakes/fake_devices.h"
#include "platform/fakes/fake_platform.h"
#include "platform/files/dos_files.h"
#include "platform/files/host_files.h"
#include "platform/platform.h"
#include "platform/text_screen.h"

namespace tolvane::fuzz {

/// The harness's scratch directory, removed when the process ends normally.
inline const std::string& ScratchDirectory() {
  // Kept until the very end: the removal at exit still needs the name.
  static const std::string* dir = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tolvane-fuzz-XXXXXX")
            .string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    auto* name = new std::string(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchDirectory(), ignored);
    });
    return name;
  }();
  return *dir;
}

/// Writes `bytes` as the file `name` of the scratch directory.
inline void PutFile(const std::string& name, std::string_view bytes) {
  std::ofstream(ScratchDirectory() + "/" + name, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct FuzzPlatform {
  FuzzPlatform()
      : files(host, ScratchDirectory()),
        commands(files, host, ScratchDirectory()),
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
