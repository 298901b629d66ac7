#include "rotation/advance_rotation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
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
  EXPECT_EQ(fp.files.NextFreeFile(), 1) << "a file was left open";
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
    fp.files.CloseAll();
    EXPECT_EQ(fp.ReadFile("tl.dat"), c.stored) << "state file rewritten";
  }
}

TEST_F(AdvanceRotationTest, FileOfTheTargetsNameLeavesTheWorkingDirectory) {
  MakeScreens(2);
  fp.WriteFile("welcome.blt", "old screen");
  ASSERT_EQ(Advance(), 0);
  EXPECT_FALSE(fp.Exists("welcome.blt"));
  EXPECT_EQ(program->state.entryCount, 2);

  fp.WriteFile("welcome.blt", "");
  ASSERT_EQ(Advance(), 0);
  EXPECT_FALSE(fp.Exists("welcome.blt"));
}

TEST_F(AdvanceRotationTest, ReadOnlyFileOfTheTargetsName) {
  MakeScreens(2);
  // With data the probe reads it, then the delete is refused.
  fp.WriteFile("welcome.blt", "old screen");
  ASSERT_EQ(chmod(fp.Path("welcome.blt").c_str(), 0444), 0);
  EXPECT_EQ(Advance(), err::kPathFileAccessError);
  EXPECT_EQ(program->currentLine, line::kAdvanceRotation);
  EXPECT_TRUE(fp.commands.commands.empty());
  EXPECT_FALSE(fp.Exists("tl.dat"));

  // Empty, the probe's own delete is refused.
  fp.WriteFile("empty.blt", "");
  ASSERT_EQ(chmod(fp.Path("empty.blt").c_str(), 0444), 0);
  program = std::make_unique<Program>(fp.platform);
  program->state.targetFile = "EMPTY.BLT";
  EXPECT_THROW(AdvanceRotation(*program), RunTimeError);
  EXPECT_EQ(program->currentLine, line::kFileHasData);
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

TEST_F(AdvanceRotationTest, DiskFullWhileWritingTheStateFile) {
  MakeScreens(3);
  fp.host.Fail(HostOp::kWrite, ENOSPC, 1, "tl.dat");
  EXPECT_EQ(Advance(), err::kDiskFull);
  EXPECT_EQ(program->currentLine, line::kAdvanceRotation);
}

}  // namespace
}  // namespace tolvane
