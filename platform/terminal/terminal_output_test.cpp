#include "platform/terminal/terminal_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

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
  std::string Take() {
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_.fds[0], buffer, sizeof buffer)) > 0) {
      bytes.append(buffer, n);
    }
    return bytes;
  }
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
  EXPECT_EQ(Take(), "\x1b[?1049h\x1b[0m\x1b[2J\x1b[H");
  terminal.Finish();
  terminal.Finish();
  EXPECT_EQ(Take(), "\x1b[0m\x1b[?25h\x1b[?1049l");
  screen.Clear();  // the terminal is no longer ours
  EXPECT_EQ(Take(), "");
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
