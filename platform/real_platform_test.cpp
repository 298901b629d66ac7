// SPDX-License-Identifier: MIT
#include "platform/real_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "tests/support/test_support.h"

namespace tolvane {
namespace {

/// Puts `fd` on standard input and output for the life of the scope.
class StandardStreams {
 public:
  StandardStreams(int input, int output) {
    // Text still buffered for the old standard output must leave before the descriptor changes, or
    // it would land in the test's pipe or terminal.
    std::fflush(stdout);
    savedIn_ = dup(STDIN_FILENO);
    savedOut_ = dup(STDOUT_FILENO);
    dup2(input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
  }
  ~StandardStreams() {
    dup2(savedIn_, STDIN_FILENO);
    dup2(savedOut_, STDOUT_FILENO);
    close(savedIn_);
    close(savedOut_);
  }

 private:
  int savedIn_;
  int savedOut_;
};

/// Sets an environment variable for the life of the scope.
class Environment {
 public:
  Environment(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv and unsetenv may invalidate the pointer getenv gave.
    // hadOld_ tells a variable set to nothing from one not set at all.
    if (const char* old = getenv(name)) old_ = old, hadOld_ = true;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~Environment() {
    if (hadOld_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool hadOld_ = false;
};

TEST(RealPlatform, OnPipesTheScreenIsPlainTextAndKeysComeFromInput) {
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  // The write end is still open when the output is read, so a blocking read of the emptied pipe
  // would wait forever.
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  Environment term("TERM", "dumb");
  std::string shown;
  {
    // Declared before the platform so that it is destroyed after it: the platform's destructor
    // must still find these streams in place.
    StandardStreams streams(in[0], out[1]);
    RealPlatform real;
    Platform& os = real.platform();
    EXPECT_EQ(os.displayByte, kMonochromeDisplayByte);
    os.screen.Clear();
    os.screen.Locate(5, 1);
    os.screen.WriteText("\xC9\xBB Error");
    os.screen.EndLine();
    ASSERT_EQ(write(in[1], "k", 1), 1);
    EXPECT_EQ(os.keyboard.Waiting(), 1);
    EXPECT_TRUE(os.keyboard.TakeKey());
    EXPECT_FALSE(os.keyboard.TakeKey());
    os.release();
    // The second call returns at once on released_; the destructor makes a third.
    os.release();
    shown = Drain(out[0]);
  }
  // Bytes C9 and BB of code page 437 come out as UTF-8, and the move to row 5 adds nothing to
  // plain text.
  EXPECT_EQ(shown, "╔╗ Error\n");
  for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
}

TEST(RealPlatform, OnATerminalTheScreenIsDrawnAndHandedBack) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  fcntl(master, F_SETFL, O_NONBLOCK);
  termios before{};
  tcgetattr(slave, &before);
  Environment term("TERM", "xterm");
  Environment noColor("NO_COLOR", nullptr);
  std::string shown;
  {
    StandardStreams streams(slave, slave);
    RealPlatform real;
    Platform& os = real.platform();
    EXPECT_EQ(os.displayByte, kColourDisplayByte);
    termios during{};
    tcgetattr(slave, &during);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    os.screen.Clear();
    os.screen.SetColour(11, 0);
    os.screen.WriteText("Tolvane");
    os.release();
    shown = Drain(master);
  }
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  // A backward search from position 0 can match only at the start, so the switch to the alternate
  // screen must be the very first output.
  EXPECT_EQ(shown.rfind("\x1b[?1049h", 0), 0u);
  // Colour 11 on 0 becomes 96 (bright cyan) on 40 (black), after a 0 that clears earlier
  // attributes.
  EXPECT_NE(shown.find("\x1b[0;96;40mTolvane"), std::string::npos);
  EXPECT_EQ(shown.substr(shown.size() - kTerminalReset.size()), kTerminalReset);
  close(slave);
  close(master);
}

/// A runner that does nothing but count.
class CountingRunner : public CommandRunner {
 public:
  void Run(const std::string&) override { ++runs; }
  int runs = 0;
};

TEST(TerminalAwareRunner, TheScreenIsRedrawnAfterACommand) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  {
    TerminalOutput terminal(fds[1]);
    TextScreen screen(&terminal);
    CountingRunner inner;
    TerminalAwareRunner runner(inner, &terminal);
    screen.Clear();
    screen.Locate(20, 1);
    // Throws away the first drawing, so that the later read holds only what follows the command.
    Drain(fds[0]);
    runner.Run("copy B.ANS tmp.fil");  // may have written on row 20
    EXPECT_EQ(inner.runs, 1);
    // These cells are blank already, so it takes the invalidation made by Run to have all 80 * 25
    // = 2000 spaces sent again.
    screen.WriteText(std::string(78, ' '));
    const std::string redrawn = std::regex_replace(
        Drain(fds[0]), std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
    EXPECT_EQ(redrawn, std::string(80 * 25, ' '));
  }
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace tolvane
