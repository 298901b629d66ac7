// SPDX-License-Identifier: MIT
#include "rotation/advance_rotation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/test_support.h"

namespace tolvane {
namespace {

/// A working directory with `screens` screen files S00.ANS, S01.ANS, ...;
/// the listing command runs through the in-process interpreter.
class AdvanceRotationTest : public ::testing::Test {
 protected:
  void MakeScreens(int screens) {
    for (int i = 0; i < screens; ++i) {
      fp.WriteFile(
          "S" + std::to_string(i / 10) + std::to_string(i % 10) + ".ANS",
          "screen");
    }
  }

  /// Runs the step in a fresh program (every run starts from an empty
  /// record); returns the error raised, or 0.
  int Advance() {
    program = std::make_unique<Program>(fp.platform);
    program->state.displayKind = "C";
    program->state.targetFile = "WELCOME.BLT";
    return ErrorNumberOf([&] { AdvanceRotation(*program); });
  }

  FakePlatform fp;
  std::unique_ptr<Program> program;
};

TEST_F(AdvanceRotationTest, FirstRunStartsAtOne) {
  MakeScreens(3);
  ASSERT_EQ(Advance(), 0);
  EXPECT_EQ(fp.ReadFile("tl.dat"), "1\r\n3\r\n");
  EXPECT_EQ(program->state.rotationIndex, 1);
  EXPECT_EQ(program->state.rotationIndexText, "1");
  EXPECT_EQ(program->state.entryCount, 3);
  EXPECT_EQ(fp.commands.commands,
            std::vector<std::string>{"dir > tolvane.dat < nul"});
  EXPECT_EQ(fp.ReadFile("tolvane.dat"),
            "S00      ANS\r\nS01      ANS\r\nS02      ANS\r\n");
  EXPECT_EQ(fp.files.open.NextFreeFile(), 1) << "a file was left open";
}

TEST_F(AdvanceRotationTest, EmptyStateFileCountsAsAbsent) {
  MakeScreens(3);
  fp.WriteFile("tl.dat", "");
  ASSERT_EQ(Advance(), 0);
  EXPECT_EQ(fp.ReadFile("tl.dat"), "1\r\n3\r\n");
  EXPECT_EQ(program->state.rotationIndex, 1);
}

TEST_F(AdvanceRotationTest, SuccessiveRunsCycleThroughTheSet) {
  MakeScreens(3);
  for (int expected : {1, 2, 3, 1, 2}) {
    ASSERT_EQ(Advance(), 0);
    EXPECT_EQ(program->state.rotationIndex, expected);
    EXPECT_EQ(fp.ReadFile("tl.dat"), std::to_string(expected) + "\r\n3\r\n");
  }
}

struct Step {
  std::string stored;  ///< bytes of "tl.dat"
  int screens;
  int next;
};

void PrintTo(const Step& s, std::ostream* os) {
  *os << "stored \"" << s.stored << "\" with " << s.screens << " screens";
}

class AdvanceTableTest : public AdvanceRotationTest,
                         public ::testing::WithParamInterface<Step> {};

TEST_P(AdvanceTableTest, StoresTheNextIndex) {
  const Step& s = GetParam();
  MakeScreens(s.screens);
  fp.WriteFile("tl.dat", s.stored);
  ASSERT_EQ(Advance(), 0);
  EXPECT_EQ(program->state.rotationIndex, s.next);
  EXPECT_EQ(program->state.rotationIndexText, std::to_string(s.next));
  EXPECT_EQ(program->state.entryCount, s.screens);
  EXPECT_EQ(fp.ReadFile("tl.dat"), std::to_string(s.next) + "\r\n" +
                                       std::to_string(s.screens) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Advance, AdvanceTableTest,
    ::testing::Values(Step{"1\r\n3\r\n", 3, 2}, Step{"2\r\n3\r\n", 3, 3},
                      Step{"3\r\n3\r\n", 3, 1}, Step{"7\r\n3\r\n", 3, 1},
                      Step{"0\r\n3\r\n", 3, 1}, Step{"0\r\n0\r\n", 0, 1},
                      Step{"-3\r\n3\r\n", 3, -2}, Step{"-3\r\n0\r\n", 0, -2},
                      // The set shrank below the stored index.
                      Step{"7\r\n9\r\n", 4, 1},
                      // The set grew: the rotation goes on from the index.
                      Step{"2\r\n2\r\n", 4, 3},
                      // Line 2 is never read; the count is this run's.
                      Step{"1\r\n99\r\n", 3, 2}, Step{"1", 3, 2},
                      // The largest index still advances without overflow.
                      Step{"32767\r\n", 3, 1}));

INSTANTIATE_TEST_SUITE_P(
    HandMadeFirstLine, AdvanceTableTest,
    ::testing::Values(Step{"abc\r\n5\r\n", 5, 1},    // no digits: 0
                      Step{"2.5\r\n5\r\n", 5, 3},    // half to even: 2
                      Step{"1,5\r\n5\r\n", 5, 2},    // the comma ends it
                      Step{"\"4\"\r\n5\r\n", 5, 5},  // quoted: 4
                      Step{"  3  \r\n", 5, 4},       // blanks around
                      Step{"&H2\r\n", 5, 3},         // hexadecimal
                      // A line feed alone does not end the line: 35.
                      Step{"3\n5\r\n", 40, 36}, Step{"3\n5\r\n", 5, 1}));

TEST_F(AdvanceRotationTest, UnreadableFirstLineStopsTheRun) {
  MakeScreens(3);
  struct Case {
    std::string stored;
    int error;
  };
  for (const Case& c : {Case{"32768\r\n3\r\n", err::kOverflow},
                        Case{"2.5%\r\n3\r\n", err::kTypeMismatch},
                        Case{"   ", err::kInputPastEndOfFile},
                        Case{"\x1A"
                             "1\r\n3\r\n",
                             err::kInputPastEndOfFile}}) {
    fp.WriteFile("tl.dat", c.stored);
    EXPECT_EQ(Advance(), c.error) << c.stored;
    EXPECT_EQ(program->currentLine, line::kAdvanceRotation) << c.stored;
    fp.files.open.CloseAll();
    EXPECT_EQ(fp.ReadFile("tl.dat"), c.stored) << "state file rewritten";
  }
}

TEST_F(AdvanceRotationTest, FileOfTheTargetsNameStaysButOutOfTheRotation) {
  MakeScreens(2);
  fp.WriteFile("welcome.blt", "a screen of the target's name");
  ASSERT_EQ(Advance(), 0);
  EXPECT_EQ(fp.ReadFile("welcome.blt"), "a screen of the target's name");
  EXPECT_EQ(program->state.entryCount, 2);
  EXPECT_EQ(fp.ReadFile("tolvane.dat"), "S00      ANS\r\nS01      ANS\r\n");

  // Read-only, it stays all the same.
  ASSERT_EQ(chmod(fp.Path("welcome.blt").c_str(), 0444), 0);
  ASSERT_EQ(Advance(), 0);
  EXPECT_EQ(fp.ReadFile("welcome.blt"), "a screen of the target's name");

  // An empty one is removed by the probe; a read-only empty one cannot be.
  fp.WriteFile("empty.blt", "");
  program = std::make_unique<Program>(fp.platform);
  program->state.targetFile = "EMPTY.BLT";
  AdvanceRotation(*program);
  EXPECT_FALSE(fp.Exists("empty.blt"));
  fp.WriteFile("empty.blt", "");
  ASSERT_EQ(chmod(fp.Path("empty.blt").c_str(), 0444), 0);
  program = std::make_unique<Program>(fp.platform);
  program->state.targetFile = "EMPTY.BLT";
  EXPECT_THROW(AdvanceRotation(*program), RunTimeError);
  EXPECT_EQ(program->currentLine, line::kFileHasData);
}

TEST_F(AdvanceRotationTest, TargetNamedLikeTheStateFileLeavesTheStateAlone) {
  MakeScreens(3);
  fp.WriteFile("tl.dat", "2\r\n3\r\n");
  program = std::make_unique<Program>(fp.platform);
  program->state.targetFile = "TL.DAT";
  AdvanceRotation(*program);
  EXPECT_EQ(fp.ReadFile("tl.dat"), "3\r\n3\r\n");
  EXPECT_EQ(program->state.rotationIndex, 3);
}

TEST_F(AdvanceRotationTest, ListingCommandFailureReportsLine700) {
  MakeScreens(2);
  for (int error : {err::kIllegalFunctionCall, err::kOutOfMemory}) {
    fp.commands.failWith = error;
    EXPECT_EQ(Advance(), error);
    EXPECT_EQ(program->currentLine, line::kAdvanceRotation);
    EXPECT_FALSE(fp.Exists("tl.dat"));
  }
}

TEST_F(AdvanceRotationTest, StateFileThatCannotBeRewritten) {
  MakeScreens(3);
  fp.WriteFile("tl.dat", "1\r\n3\r\n");
  ASSERT_EQ(chmod(fp.Path("tl.dat").c_str(), 0444), 0);
  EXPECT_EQ(Advance(), err::kPathFileAccessError);
  EXPECT_EQ(program->currentLine, line::kAdvanceRotation);
  EXPECT_EQ(fp.ReadFile("tl.dat"), "1\r\n3\r\n");
}

TEST_F(AdvanceRotationTest, FailedWriteOfTheStateKeepsTheOldState) {
  // The state is written to the scratch file after the scan's catalogue,
  // which is not flushed: the state's flush is the scratch file's first.
  for (const auto& [op, error, number, nth] :
       {std::tuple{HostOp::kWrite, ENOSPC, err::kDiskFull, 2},
        std::tuple{HostOp::kSync, EIO, err::kDeviceIoError, 1},
        std::tuple{HostOp::kRename, EACCES, err::kFileAlreadyExists, 2}}) {
    SCOPED_TRACE(HostOpName(op));
    FakePlatform fp;
    for (const char* name : {"A.ANS", "B.ANS", "C.ANS"})
      fp.WriteFile(name, "s");
    fp.WriteFile("tl.dat", "1\r\n3\r\n");
    fp.host.Fail(op, error, nth, "tolvane.tmp");
    Program program(fp.platform);
    program.state.targetFile = "WELCOME.BLT";
    try {
      AdvanceRotation(program);
      ADD_FAILURE() << "no error";
    } catch (const RunTimeError& raised) {
      EXPECT_EQ(raised.number(), number);
    }
    EXPECT_EQ(program.currentLine, line::kAdvanceRotation);
    EXPECT_EQ(fp.ReadFile("tl.dat"), "1\r\n3\r\n");
  }
}

TEST_F(AdvanceRotationTest, StateIsFlushedThenRenamedOverTheOldOne) {
  MakeScreens(3);
  fp.WriteFile("tl.dat", "1\r\n3\r\n");
  ASSERT_EQ(Advance(), 0);
  EXPECT_EQ(fp.ReadFile("tl.dat"), "2\r\n3\r\n");
  // From the first write of the state on: its bytes, their flush, the
  // rename over "tl.dat", the flush of the directory; "tl.dat" itself is
  // never opened for writing, emptied or deleted.
  const std::vector<FaultyHostFiles::Call>& calls = fp.host.Calls();
  size_t read = 0;
  while (read < calls.size() && !(calls[read].op == HostOp::kRead &&
                                  calls[read].path.ends_with("/tl.dat"))) {
    ++read;
  }
  ASSERT_LT(read, calls.size());
  std::vector<std::string> order;
  for (size_t i = read + 1; i < calls.size(); ++i) {
    const FaultyHostFiles::Call& call = calls[i];
    if (call.op == HostOp::kWrite || call.op == HostOp::kSync ||
        call.op == HostOp::kRename || call.op == HostOp::kTruncate ||
        call.op == HostOp::kUnlink) {
      order.push_back(std::string(HostOpName(call.op)) + " " + call.path);
    }
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{
                "write " + fp.Path("tolvane.tmp"),
                "fsync " + fp.Path("tolvane.tmp"),
                "rename " + fp.Path("tolvane.tmp") + " -> " + fp.Path("tl.dat"),
                "fsync " + fp.dir,
            }));
}

}  // namespace
}  // namespace tolvane
