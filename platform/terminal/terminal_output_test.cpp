// SPDX-License-Identifier: MIT
#include "platform/terminal/terminal_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "tests/support/test_support.h"

namespace tolvane {
namespace {

/// A screen drawn into a pipe; Take() returns what was written since the last
/// call.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

class TerminalOutputTest : public ::testing::Test {
 protected:
  std::string Take() { return Drain(pipe_.fds[0]); }
  /// The drawn text with every escape sequence taken out.
  static std::string Visible(const std::string& bytes) {
    return std::regex_replace(bytes, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
  }

  Pipe pipe_;
  TerminalOutput terminal{pipe_.fds[1]};
  TextScreen screen{&terminal};
};

TEST_F(TerminalOutputTest, FirstRefreshDrawsEveryCellThenOnlyChanges) {
  screen.Clear();
  const std::string first = Take();
  EXPECT_EQ(first.rfind("\x1b[1;1H\x1b[0;37;40m", 0), 0u) << first;
  EXPECT_EQ(Visible(first), std::string(80 * 25, ' '));
  EXPECT_EQ(first.substr(first.size() - 6), "\x1b[1;1H");

  screen.Locate(5, 10);
  EXPECT_EQ(Take(), "\x1b[5;10H");
  screen.WriteText("X");
  EXPECT_EQ(Take(), "X");  // the cursor already stands after it
  screen.EndLine();
  EXPECT_EQ(Take(), "\x1b[6;1H");
  screen.Locate(6, 1);
  screen.WriteText(" ");  // same as shown: nothing to draw
  EXPECT_EQ(Take(), "\x1b[6;2H");
}

TEST_F(TerminalOutputTest, ColoursAndBoxCharactersAsShown) {
  screen.Clear();
  Take();
  screen.SetColour(9, 0);
  EXPECT_EQ(Take(), "");  // a colour change alone changes no cell
  screen.WriteText("\xC9\xBB");
  EXPECT_EQ(Take(), "\x1b[0;94;40m╔╗");
  screen.SetColour(17);
  screen.WriteText("\xBA");
  EXPECT_EQ(Take(), "\x1b[0;5;34;40m║");
}

TEST_F(TerminalOutputTest, LastColumnIsFollowedByAddressing) {
  screen.Clear();
  Take();
  screen.Locate(3, 79);
  Take();
  screen.WriteText("ab");
  EXPECT_EQ(Take(), "ab\x1b[4;1H");
  screen.WriteText("c");
  EXPECT_EQ(Take(), "c");
}

TEST_F(TerminalOutputTest, InvalidateDrawsTheWholeScreenAgain) {
  screen.Clear();
  Take();
  terminal.Invalidate();
  screen.Locate(1, 1);
  EXPECT_EQ(Visible(Take()), std::string(80 * 25, ' '));
}

TEST_F(TerminalOutputTest, StartAndFinishSwitchScreensOnce) {
  terminal.Start();
  // The alternate screen, with line wrapping off while the program draws.
  EXPECT_EQ(Take(), "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[2J\x1b[H");
  terminal.Finish();
  terminal.Finish();
  EXPECT_EQ(Take(), "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l");
  screen.Clear();  // the terminal is no longer ours
  EXPECT_EQ(Take(), "");
}

TEST_F(TerminalOutputTest, ASmallerTerminalShowsTheTopLeftClipped) {
  terminal.Resize(20, 60);
  screen.Clear();
  // Cleared first, then 20 rows of 60 cells, each row addressed afresh.
  const std::string cleared = Take();
  EXPECT_EQ(cleared.rfind("\x1b[?1049h\x1b[?7l\x1b[0m\x1b[2J", 0), 0u);
  EXPECT_EQ(Visible(cleared), std::string(20 * 60, ' '));
  EXPECT_EQ(cleared.find("\x1b[21;"), std::string::npos);
  EXPECT_EQ(cleared.find(";61H"), std::string::npos);

  screen.WriteText(std::string(80, '\xC9'));  // a full row of border
  screen.Locate(25, 80);
  const std::string drawn = Take();
  std::string border;
  for (int i = 0; i < 60; ++i) border += "╔";
  EXPECT_EQ(Visible(drawn), border);
  // The cursor as near its place as the terminal allows.
  EXPECT_EQ(drawn.substr(drawn.size() - 8), "\x1b[20;60H");

  // Changes outside the visible part draw nothing.
  screen.Locate(22, 70);
  screen.WriteText("hidden");
  EXPECT_EQ(Take(), "");
}

TEST_F(TerminalOutputTest, ResizeAndResumeRedrawTheWholeScreenFromTheModel) {
  TerminalEvents events;
  terminal.Watch(&events);
  screen.Clear();
  screen.WriteText("kept");
  Take();

  // Handed back for a stop: nothing is drawn on the user's screen.
  events.away = 1;
  screen.WriteText("later");
  EXPECT_EQ(Take(), "");

  // Taken again (or resized): cleared and drawn whole, with what changed
  // while away.
  events.away = 0;
  events.repaint = 1;
  screen.Locate(1, 1);
  const std::string drawn = Take();
  EXPECT_EQ(events.repaint, 0);
  EXPECT_EQ(drawn.rfind("\x1b[?1049h\x1b[?7l\x1b[0m\x1b[2J", 0), 0u);
  EXPECT_EQ(Visible(drawn).substr(0, 9), "keptlater");
  EXPECT_EQ(Visible(drawn).size(), 80u * 25);
}

TEST(TerminalMonochrome, NoColourIsEverSent) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  {
    TerminalOutput terminal(fds[1], TerminalOutput::Colours::kMonochrome);
    TextScreen screen(&terminal);
    for (int foreground = 0; foreground < 32; ++foreground) {
      for (int background = 0; background < 16; ++background) {
        screen.SetColour(foreground, background);
        screen.Locate(1 + foreground % 25, 1 + background);
        screen.WriteText("x");
      }
    }
  }
  const std::string drawn = Drain(fds[0]);
  close(fds[0]);
  close(fds[1]);
  std::smatch sgr;
  std::string rest = drawn;
  const std::regex kSgr("\x1b\\[([0-9;]*)m");
  int seen = 0;
  while (std::regex_search(rest, sgr, kSgr)) {
    ++seen;
    std::stringstream parameters(sgr[1].str());
    std::string parameter;
    while (std::getline(parameters, parameter, ';')) {
      const int value = parameter.empty() ? 0 : std::stoi(parameter);
      EXPECT_TRUE(value <= 9) << "colour parameter " << value;
    }
    rest = sgr.suffix();
  }
  EXPECT_GT(seen, 5);
}

TEST(TerminalMonochrome, TheAdaptersAttributesAreKept) {
  struct Case {
    int foreground, background;
    const char* sgr;
  };
  const Case kCases[] = {
      {7, 0, "\x1b[0m"},       // normal
      {15, 0, "\x1b[0;1m"},    // intense
      {1, 0, "\x1b[0;4m"},     // underline
      {9, 0, "\x1b[0;1;4m"},   // intense underline
      {0, 7, "\x1b[0;7m"},     // reverse
      {0, 0, "\x1b[0;8m"},     // hidden
      {23, 0, "\x1b[0;5m"},    // blinking
      {31, 0, "\x1b[0;1;5m"},  // intense, blinking
      {12, 0, "\x1b[0;1m"},    // any other colour is normal or intense
      {3, 4, "\x1b[0m"},      {11, 0, "\x1b[0;1m"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(TerminalOutput::MonochromeAttributes(c.foreground, c.background),
              c.sgr)
        << c.foreground << " on " << c.background;
  }
}

TEST(TerminalAttributes, PcPaletteMapsToAnsi) {
  struct Case {
    int foreground, background;
    const char* sgr;
  };
  const Case kCases[] = {
      {0, 0, "\x1b[0;30;40m"},      {1, 0, "\x1b[0;34;40m"},
      {2, 0, "\x1b[0;32;40m"},      {3, 0, "\x1b[0;36;40m"},
      {4, 0, "\x1b[0;31;40m"},      {5, 0, "\x1b[0;35;40m"},
      {6, 0, "\x1b[0;33;40m"},      {7, 0, "\x1b[0;37;40m"},
      {8, 0, "\x1b[0;90;40m"},      {9, 0, "\x1b[0;94;40m"},
      {10, 0, "\x1b[0;92;40m"},     {11, 0, "\x1b[0;96;40m"},
      {12, 0, "\x1b[0;91;40m"},     {14, 0, "\x1b[0;93;40m"},
      {15, 1, "\x1b[0;97;44m"},     {7, 4, "\x1b[0;37;41m"},
      {0, 9, "\x1b[0;30;104m"},     {0, 15, "\x1b[0;30;107m"},
      {16, 0, "\x1b[0;5;30;40m"},   {27, 0, "\x1b[0;5;96;40m"},
      {31, 15, "\x1b[0;5;97;107m"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(TerminalOutput::Attributes(c.foreground, c.background), c.sgr)
        << c.foreground << " on " << c.background;
  }
}

}  // namespace
}  // namespace tolvane
