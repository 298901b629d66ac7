// SPDX-License-Identifier: MIT
#include "platform/terminal/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace tolvane {
namespace {

struct Glyph {
  uint8_t byte;
  const char* utf8;
};

TEST(Cp437, BytesShowAsTheirScreenGlyphs) {
  const Glyph kGlyphs[] = {
      // The banner's line-drawing characters.
      {0xC9, "╔"},
      {0xBB, "╗"},
      {0xC8, "╚"},
      {0xBC, "╝"},
      {0xBA, "║"},
      {0xC4, "─"},
      {0xB3, "│"},
      {0xDA, "┌"},
      {0xBF, "┐"},
      {0xC0, "└"},
      {0xD9, "┘"},
      {0xB7, "╖"},
      {0xBD, "╜"},
      {0xD6, "╓"},
      {0xD3, "╙"},
      // Control bytes as the pictures the screen shows.
      {0x00, " "},
      {0x01, "☺"},
      {0x02, "☻"},
      {0x03, "♥"},
      {0x07, "•"},
      {0x0A, "◙"},
      {0x0D, "♪"},
      {0x1A, "→"},
      {0x1B, "←"},
      {0x1F, "▼"},
      {0x7F, "⌂"},
      // Plain ASCII stays itself.
      {0x20, " "},
      {0x41, "A"},
      {0x5C, "\\"},
      {0x7E, "~"},
      // The upper half.
      {0x80, "Ç"},
      {0x9E, "₧"},
      {0xA9, "⌐"},
      {0xB0, "░"},
      {0xCD, "═"},
      {0xCE, "╬"},
      {0xDB, "█"},
      {0xE1, "ß"},
      {0xE6, "µ"},
      {0xF9, "∙"},
      {0xFE, "■"},
      {0xFF, "\u00A0"},
  };
  for (const Glyph& g : kGlyphs) {
    std::string out;
    AppendCp437Utf8(out, g.byte);
    EXPECT_EQ(out, g.utf8) << "byte " << std::hex << int{g.byte};
  }
}

TEST(Cp437, EveryByteIsADistinctPrintableCharacter) {
  // Nothing sent to a terminal may be a control character, and no two bytes
  // (apart from 00h, shown blank) may look the same.
  std::set<char32_t> seen;
  for (int byte = 1; byte < 256; ++byte) {
    const char32_t c = Cp437ToUnicode(static_cast<uint8_t>(byte));
    EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c < 0xA0)) << byte;
    EXPECT_TRUE(seen.insert(c).second) << "byte " << byte << " repeats";
  }
}

TEST(Cp437, TextConvertsByteByByte) {
  EXPECT_EQ(Cp437ToUtf8("\xC9\xBB ok \xC8\xBC"), "╔╗ ok ╚╝");
  EXPECT_EQ(Cp437ToUtf8(""), "");
}

}  // namespace
}  // namespace tolvane
