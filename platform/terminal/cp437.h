// SPDX-License-Identifier: MIT
// Code page 437, the character set of the PC text screen, as Unicode: the
// glyphs the screen shows for every byte, control bytes included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

/// The Unicode character the PC screen shows for `byte`. Bytes 01h to 1Fh and
/// 7Fh are the screen's pictures (smileys, card suits, arrows, the house);
/// 00h shows as a blank and FFh as a no-break space.
char32_t Cp437ToUnicode(uint8_t byte);

/// Appends the UTF-8 form of the character `byte` shows to `out`.
void AppendCp437Utf8(std::string& out, uint8_t byte);

/// The UTF-8 form of a text of code page 437.
std::string Cp437ToUtf8(std::string_view cp437);

}  // namespace tolvane
