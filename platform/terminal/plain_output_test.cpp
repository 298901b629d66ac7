// SPDX-License-Identifier: MIT
#include "platform/terminal/plain_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/text_screen.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

// Runs the output against pipes: once through a TextScreen, where colours, clears and cursor moves
// must add no bytes, and once with the reading end already closed, where the failed write must not
// raise SIGPIPE.
TEST(PlainOutput, WritesTextInOrderAsUtf8AndNothingElse) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  PlainOutput output(fds[1]);
  TextScreen screen(&output);

  screen.Clear();
  screen.SetColour(9, 0);
  screen.WriteText("\xC9\xBB\xC9\xBB");
  screen.EndLine();
  screen.Locate(17, 2);
  EXPECT_EQ(Drain(fds[0]), "╔╗╔╗\n");  // each line is out at once

  screen.WriteText("Copying ");
  screen.WriteText("B.ANS");
  // A number comes with a blank on each side, hence " 16 " in the text below.
  screen.WriteNumber(16);
  screen.EndLine();
  screen.Clear();
  screen.WriteText("");
  screen.EndLine();
  EXPECT_EQ(Drain(fds[0]), "Copying B.ANS 16 \n\n");
  close(fds[0]);
  close(fds[1]);
}

TEST(PlainOutput, AReaderThatLeftDoesNotEndTheRun) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  PlainOutput output(fds[1]);
  output.Text("lost");  // SIGPIPE would end the test program here
  output.LineEnd();
  sigset_t pending;
  sigemptyset(&pending);
  // A SIGPIPE that was only blocked would still be pending here.
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  close(fds[1]);
}

}  // namespace
}  // namespace tolvane
