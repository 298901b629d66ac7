// A program on the fake platform for the console's tests, ending its run by
// throwing instead of through the closing screen.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "console/banner.h"
#include "platform/fakes/fake_platform.h"
#include "program/program.h"

namespace tolvane {

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() : program(fp.platform) {
    program.state.displayKind = "C";
    fp.screen.Clear();
  }

  /// Runs the help screen to its end and returns the exit status it ends with.
  int RunHelp() {
    try {
      ShowHelp(program);
    } catch (const RunEnds&) {
      return program.exitStatus;
    }
    ADD_FAILURE() << "the help screen returned";
    return -1;
  }

  /// The foreground of every cell of `row` from `column` for `length` cells,
  /// checked to be `foreground` on background 0.
  void ExpectColour(int row, int column, int length, int foreground) {
    for (int c = column; c < column + length; ++c) {
      EXPECT_EQ(fp.screen.At(row, c).foreground, foreground)
          << "row " << row << " column " << c;
      EXPECT_EQ(fp.screen.At(row, c).background, 0);
    }
  }

  FakePlatform fp;
  Program program;
};

}  // namespace tolvane
