// SPDX-License-Identifier: MIT
// What the unit tests share: a program on a fresh fake platform, and the
// run-time error number a procedure raises.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/fakes/fake_platform.h"
#include "platform/run_time_error.h"
#include "platform/text_screen.h"
#include "program/program.h"
#include "tests/support/host_disk.h"

namespace tolvane {

/// The run-time error number `procedure` raises, or 0 when it raises none.
template <typename Procedure>
int ErrorNumberOf(Procedure&& procedure) {
  try {
    std::forward<Procedure>(procedure)();
  } catch (const RunTimeError& error) {
    return error.number();
  }
  return 0;
}

/// `text` with each "{dir}" in it replaced by `dir`: what a case expects
/// of the working directory each run makes anew.
std::string WithDir(std::string text, const std::string& dir);

/// A local time as the host clock counts it.
time_t LocalTime(int year, int month, int day, int hour, int minute);

/// Everything a non-blocking descriptor holds now, read to its end.
std::string Drain(int fd);
/// How many descriptors this process has open, to show that none leaked.
int OpenDescriptorCount();

/// A row of the screen as UTF-8 text, as the PC shows it, without the blanks
/// at its end.
std::string RowUtf8(const TextScreen& screen, int row);

/// The colours of every cell of a row as runs, "foreground/background*cells"
/// separated by blanks: "9/0*78 7/0*2" is 78 cells of 9 on 0, then 2 of 7
/// on 0.
std::string RowColours(const TextScreen& screen, int row);

/// A fake platform and a program running on it, with the display kind a
/// test needs ("C", a colour display, unless it says otherwise). Usable as a
/// plain object inside a loop of cases.
struct ProgramOnFakePlatform {
  explicit ProgramOnFakePlatform(std::string displayKind = "C")
      : program(fp.platform) {
    program.state.displayKind = std::move(displayKind);
  }

  /// The error number `procedure(program)` raises, or 0.
  template <typename Procedure>
  int RaisedBy(Procedure&& procedure) {
    return ErrorNumberOf([&] { procedure(program); });
  }

  FakePlatform fp;
  Program program;
};

/// The same as a test fixture.
class ProgramTest : public ::testing::Test, public ProgramOnFakePlatform {
 protected:
  explicit ProgramTest(std::string displayKind = "C")
      : ProgramOnFakePlatform(std::move(displayKind)) {}

  /// Runs `procedure(program)` to the end of the run it asks for (RunEnds)
  /// and returns the exit status it leaves; fails the test if it returns.
  template <typename Procedure>
  int RunToEnd(Procedure&& procedure) {
    try {
      procedure(program);
    } catch (const RunEnds&) {
      return program.exitStatus;
    }
    ADD_FAILURE() << "the procedure returned instead of ending the run";
    return -1;
  }

  /// Checks the cells of `row` from `column` for `length` cells to be
  /// `foreground` on background 0.
  void ExpectColour(int row, int column, int length, int foreground) {
    for (int c = column; c < column + length; ++c) {
      EXPECT_EQ(fp.screen.At(row, c).foreground, foreground)
          << "row " << row << " column " << c;
      EXPECT_EQ(fp.screen.At(row, c).background, 0);
    }
  }
};

}  // namespace tolvane
