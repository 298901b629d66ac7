// SPDX-License-Identifier: MIT
#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/terminal/terminal_output.h"

namespace tolvane {
namespace {

// Checks how NO_COLOR and TERM choose the display byte, then runs terminal sessions on a
// pseudo-terminal and looks at it from both ends. The fixture records the slave's mode before any
// session, and tests compare later modes with that record, while bytes read from the master show
// what the output wrote. Tests that raise an ending signal or a stop do so in a forked child,
// whose wait status tells the parent what the signal did. Where an output takes part, it is
// started before the session, which takes on only a started one.
TEST(NoColour, AskedOnlyWhenSetAndNotEmpty) {
  EXPECT_FALSE(NoColourAsked(nullptr));
  EXPECT_FALSE(NoColourAsked(""));
  EXPECT_TRUE(NoColourAsked("1"));
  EXPECT_TRUE(NoColourAsked("0"));  // any value but the empty one
}

TEST(DisplayByte, MonochromeWithoutColourOrTerminalType) {
  struct Case {
    const char* noColor;
    const char* term;
    uint8_t expected;
  };
  // Either variable alone is enough for monochrome: "1" with "xterm" stops at NO_COLOR, while null
  // with "dumb" fails in CanAddressScreen.
  const Case kCases[] = {
      {nullptr, "xterm-256color", kColourDisplayByte},
      {"", "xterm", kColourDisplayByte},  // NO_COLOR empty counts as unset
      {"1", "xterm", kMonochromeDisplayByte},
      {nullptr, nullptr, kMonochromeDisplayByte},
      {nullptr, "", kMonochromeDisplayByte},
      {nullptr, "dumb", kMonochromeDisplayByte},
      {nullptr, "linux", kColourDisplayByte},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(DisplayByteFor(c.noColor, c.term), c.expected)
        << (c.noColor ? c.noColor : "(unset)") << " / "
        << (c.term ? c.term : "(unset)");
  }
}

/// A pseudo-terminal: the program's side and the side a user would type on.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    // O_NOCTTY keeps the pair from becoming the controlling terminal. tcgetpgrp() on it then
    // fails, which the session does not count as being in the background, so it still sets raw
    // mode.
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
    // The slave stays open during a test, so a blocking read of the master would wait forever once
    // it is empty. Non-blocking, it fails instead and ends the loop in FromProgram.
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    close(slave_);
    close(master_);
  }
  // Takes the bytes out as it reads them, so a call whose result is dropped clears the way for the
  // next check.
  std::string FromProgram() {
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = read(master_, buffer, sizeof buffer)) > 0)
      bytes.append(buffer, n);
    return bytes;
  }
  termios Mode() {
    termios mode{};
    tcgetattr(slave_, &mode);
    return mode;
  }
  // Compares the flags and control characters that the session changes, and c_oflag, which it must
  // leave alone.
  static bool Same(const termios& a, const termios& b) {
    return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag &&
           a.c_oflag == b.c_oflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME];
  }

  int master_ = -1;
  int slave_ = -1;
  termios original_{};
};

TEST_F(PtyTest, InputIsRawForTheRunAndRestoredAfter) {
  {
    TerminalSession session(slave_, nullptr);
    EXPECT_TRUE(session.RawInput());
    const termios raw = Mode();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(raw.c_iflag & IXON, 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 0);
    EXPECT_EQ(raw.c_oflag,
              original_.c_oflag);  // programs run from here print as usual

    // Ctrl+C and Ctrl+S arrive as keys, unechoed and without a line end.
    ASSERT_EQ(write(master_, "\x03\x13", 2), 2);
    // With VMIN and VTIME at 0 a read returns at once even when empty, so the keys get time to
    // reach the slave first.
    usleep(20000);
    char keys[4] = {};
    EXPECT_EQ(read(slave_, keys, sizeof keys), 2);
    EXPECT_EQ(keys[0], '\x03');
    EXPECT_EQ(FromProgram(), "");
    session.Restore();
    EXPECT_TRUE(Same(Mode(), original_));
    EXPECT_FALSE(session.RawInput());
  }
  EXPECT_TRUE(Same(Mode(), original_));
}

TEST_F(PtyTest, OutputIsHandedBackWithTheSession) {
  TerminalOutput output(slave_);
  output.Start();
  FromProgram();
  TerminalSession session(slave_, &output);
  session.Restore();
  session.Restore();
  // Exact equality also shows that the second Restore wrote nothing.
  EXPECT_EQ(FromProgram(), std::string(kTerminalReset));
}

TEST_F(PtyTest, ASignalRestoresTheTerminalThenTakesItsCourse) {
  for (int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    FromProgram();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TerminalOutput output(slave_);
      output.Start();
      TerminalSession session(slave_, &output);
      // The handler restores the terminal, then raises the signal again with its default action,
      // so the child dies here. No destructor runs, and the reset bytes can come only from the
      // handler.
      kill(getpid(), number);
      _exit(99);  // not reached: the signal ends the program
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << number;
    EXPECT_EQ(WTERMSIG(status), number);
    EXPECT_TRUE(Same(Mode(), original_)) << number;
    const std::string shown = FromProgram();
    // Guards the subtraction below, which would wrap around if fewer bytes had come.
    ASSERT_GE(shown.size(), kTerminalReset.size());
    EXPECT_EQ(shown.substr(shown.size() - kTerminalReset.size()),
              kTerminalReset)
        << number;
  }
}

TEST_F(PtyTest, AStopHandsTheTerminalBackAndAResumeTakesItAgain) {
  FromProgram();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A group of its own whose parent is outside it: the stop is not
    // discarded as it would be in an orphaned group.
    setpgid(0, 0);
    TerminalOutput output(slave_);
    output.Start();
    TerminalSession session(slave_, &output);
    // The child stops inside this call, within OnStop, and comes back from it only after the
    // parent's SIGCONT.
    kill(getpid(), SIGTSTP);
    // Going on: raw again, and the output is told to redraw everything.
    pollfd wake{session.WakeFd(), POLLIN, 0};
    // The resume handler has already written the wake byte by now, so the five seconds are only an
    // upper limit.
    const bool woken = poll(&wake, 1, 5000) == 1;
    termios mode{};
    tcgetattr(slave_, &mode);
    const bool raw = (mode.c_lflag & (ICANON | ECHO)) == 0;
    session.Restore();
    _exit(woken && raw && session.WakeFd() >= 0 ? 0 : 1);
  }
  int status = 0;
  // WUNTRACED reports the stop. Without it the parent would wait for an exit that cannot come
  // before its own SIGCONT.
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_TRUE(Same(Mode(), original_));
  std::string shown = FromProgram();
  ASSERT_GE(shown.size(), kTerminalReset.size());
  EXPECT_EQ(shown.substr(shown.size() - kTerminalReset.size()), kTerminalReset);

  kill(child, SIGCONT);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Same(Mode(), original_));
  // Taken again on the resume, handed back at the end.
  shown = FromProgram();
  // The take sequence appears once although OnContinue runs twice, for SIGCONT and at the end of
  // OnStop: the first run clears `suspended`. No clearing follows it, since that is left to a
  // refresh and the child makes none.
  EXPECT_EQ(shown, std::string(kTerminalTake) + std::string(kTerminalReset));
}

TEST_F(PtyTest, AStopThatNeverHappensTakesTheTerminalStraightBack) {
  FromProgram();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A session of its own is an orphaned group: the kernel discards the
    // stop, and the program goes on at once.
    setsid();
    TerminalOutput output(slave_);
    output.Start();
    TerminalSession session(slave_, &output);
    kill(getpid(), SIGTSTP);
    termios mode{};
    tcgetattr(slave_, &mode);
    const bool raw = (mode.c_lflag & (ICANON | ECHO)) == 0;
    session.Restore();
    _exit(raw ? 0 : 1);
  }
  int status = 0;
  // With WUNTRACED, a child that did stop would fail the next check instead of hanging the test.
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Same(Mode(), original_));
  const std::string shown = FromProgram();
  const std::string after = std::string(kTerminalReset) +
                            std::string(kTerminalTake) +
                            std::string(kTerminalReset);
  ASSERT_GE(shown.size(), after.size());
  EXPECT_EQ(shown.substr(shown.size() - after.size()), after);
}

TEST_F(PtyTest, AnIgnoredSignalStaysIgnored) {
  struct sigaction ignore {
  }, before{}, during{}, after{};
  ignore.sa_handler = SIG_IGN;
  // Must come before the session, whose constructor looks up each signal's current action and
  // skips the ignored ones.
  sigaction(SIGHUP, &ignore, &before);
  {
    TerminalSession session(slave_, nullptr);
    sigaction(SIGHUP, nullptr, &during);
    EXPECT_EQ(during.sa_handler, SIG_IGN);
    struct sigaction term {};
    sigaction(SIGTERM, nullptr, &term);
    EXPECT_NE(term.sa_handler, SIG_DFL);  // handled for the run
  }
  sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  struct sigaction term {};
  sigaction(SIGTERM, nullptr, &term);
  EXPECT_EQ(term.sa_handler, SIG_DFL);  // put back afterwards
  // Signal actions belong to the whole process and would carry over into later tests.
  sigaction(SIGHUP, &before, nullptr);
}

TEST(TerminalSession, NotATerminalStaysAsItIs) {
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  TerminalSession session(devNull, nullptr);
  // isatty() fails for /dev/null, so no mode is saved or changed, and Restore has only the signal
  // handlers to put back.
  EXPECT_FALSE(session.RawInput());
  session.Restore();
  close(devNull);
}

}  // namespace
}  // namespace tolvane
