// SPDX-License-Identifier: MIT
// Everything the program asks of the outside world, in one place: real
// devices in production, fakes in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/clock.h"
#include "platform/command_runner.h"
#include "platform/keyboard.h"
#include "platform/text_screen.h"
#include "platform/tone.h"

namespace tolvane {

class DosFiles;

/// BIOS display bytes: the low byte of the video controller's port.
constexpr uint8_t kMonochromeDisplayByte = 0xB4;
constexpr uint8_t kColourDisplayByte = 0xD4;

struct Platform {
  DosFiles& files;
  CommandRunner& commands;
  TextScreen& screen;
  Keyboard& keyboard;
  Clock& clock;
  Tone& tone;
  /// The byte at 0040:0063 of the BIOS data area.
  uint8_t displayByte = kColourDisplayByte;
  /// Hands the console back: terminal mode, colours, cursor, pending tones.
  std::function<void()> release = [] {};
  /// Leaves one line for the user that outlives the screen (standard error,
  /// "tolvane: " before it); called after the console has been handed back.
  std::function<void(std::string_view)> notice = [](std::string_view) {};
};

}  // namespace tolvane
