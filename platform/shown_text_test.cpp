// SPDX-License-Identifier: MIT
#include "platform/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane {
namespace {

TEST(ShownText, EveryByteATerminalWouldActOnIsEscaped) {
  const struct {
    std::string bytes;
    std::string shown;
  } kCases[] = {
      {"welcome.ans", "welcome.ans"},
      {"/srv/bbs/my screens+art/A.ANS", "/srv/bbs/my screens+art/A.ANS"},
      {"C:\\BBS\\W.BLT", "C:\\BBS\\W.BLT"},
      // C0 controls and DEL: clear the screen, retitle the window, ring.
      {"\x1b[2J\x1b]0;TITLE\a.ans", "\\x1B[2J\\x1B]0;TITLE\\x07.ans"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"line\r\nend\t\x7f", "line\\x0D\\x0Aend\\x09\\x7F"},
      // C1 controls, raw and in UTF-8 (CSI is 9B).
      {"\x9b"
       "2J",
       "\\x9B2J"},
      {"\xc2\x9b"
       "2J",
       "\\xC2\\x9B2J"},
      {"\xc2\x80\xc2\x9f", "\\xC2\\x80\\xC2\\x9F"},
      // Well-formed UTF-8 passes, the first character after C1 included.
      {"m\xc3\xa5ne.ans", "m\xc3\xa5ne.ans"},
      {"\xc2\xa0\xe2\x94\x80\xf0\x9f\x8e\x84",
       "\xc2\xa0\xe2\x94\x80\xf0\x9f\x8e\x84"},
      // Not UTF-8: a lone lead, a lone continuation, a cut sequence, an
      // overlong form, a surrogate, past U+10FFFF, code page 437 bytes.
      {"\xc3", "\\xC3"},
      {"\xa5x", "\\xA5x"},
      {"\xe2\x94", "\\xE2\\x94"},
      {"\xc0\xaf", "\\xC0\\xAF"},
      {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"\xb0\xb1\xb2", "\\xB0\\xB1\\xB2"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ShownText(c.bytes), c.shown) << c.shown;
    // What is shown once is shown the same again.
    EXPECT_EQ(ShownText(ShownText(c.bytes)), c.shown) << c.shown;
  }
}

TEST(QuotedText, ALongValueIsCutAndMarked) {
  EXPECT_EQ(QuotedText("99999"), "\"99999\"");
  EXPECT_EQ(QuotedText(""), "\"\"");
  EXPECT_EQ(QuotedText("\x1b[2J"), "\"\\x1B[2J\"");
  const std::string exact(kQuotedBytes, '7');
  EXPECT_EQ(QuotedText(exact), "\"" + exact + "\"");
  const std::string huge(1 << 20, '1');
  EXPECT_EQ(QuotedText(huge),
            "\"" + std::string(kQuotedBytes, '1') + "...\" (1048576 bytes)");
  // Escaped bytes count as the bytes they stand for; a UTF-8 character
  // is never cut in two.
  EXPECT_EQ(QuotedText("\x1b\x1b\x1b\x1b", 2), "\"\\x1B\\x1B...\" (4 bytes)");
  EXPECT_EQ(QuotedText("a\xc3\xa5", 2), "\"a...\" (3 bytes)");
}

}  // namespace
}  // namespace tolvane
