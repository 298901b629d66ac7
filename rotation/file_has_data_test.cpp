// SPDX-License-Identifier: MIT
#include "rotation/file_has_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_support.h"

namespace tolvane {
namespace {

// Runs the probe on files in the fake platform's directory and checks the flag, what is left on
// disk and the program's current line. Probe sets the caller's line first, so a test can tell
// whether the probe put it back.
class FileHasDataTest : public ProgramTest {
 protected:
  FileHasDataTest() : ProgramTest("") {}

  /// The error the probe raises (0 for none); the caller's line is 700.
  int Probe(const std::string& name) {
    program.currentLine = line::kAdvanceRotation;
    return ErrorNumberOf([&] { FileHasData(program, name); });
  }
};

TEST_F(FileHasDataTest, FileWithDataIsKept) {
  fp.WriteFile("screen.ans", "x");
  // Starts at the opposite of the expected value, so a probe that never wrote the flag would fail
  // here.
  program.state.probeFlag = 0;
  EXPECT_EQ(Probe("SCREEN.ANS"), 0);
  EXPECT_EQ(program.state.probeFlag, 1);
  EXPECT_EQ(fp.ReadFile("screen.ans"), "x");
  EXPECT_EQ(fp.files.open.NextFreeFile(), 1) << "probe left its file open";
  EXPECT_EQ(program.currentLine, line::kAdvanceRotation);
}

TEST_F(FileHasDataTest, EmptyOrMissingFileLeavesNoFile) {
  fp.WriteFile("empty.ans", "");
  for (const char* name : {"EMPTY.ANS", "MISSING.ANS"}) {
    program.state.probeFlag = 1;
    EXPECT_EQ(Probe(name), 0) << name;
    EXPECT_EQ(program.state.probeFlag, 0) << name;
  }
  // Opening for update creates MISSING.ANS with length 0, so it has to be deleted too.
  EXPECT_TRUE(fp.Names().empty());
}

TEST_F(FileHasDataTest, ReadOnlyFileWithDataOpensForReading) {
  fp.WriteFile("locked.ans", "data");
  // Mode 0444 refuses writing; with 4 bytes inside, the probe never reaches its delete.
  ASSERT_EQ(chmod(fp.Path("locked.ans").c_str(), 0444), 0);
  EXPECT_EQ(Probe("LOCKED.ANS"), 0);
  EXPECT_EQ(program.state.probeFlag, 1);
  EXPECT_EQ(fp.ReadFile("locked.ans"), "data");
}

TEST_F(FileHasDataTest, FailuresReportLineTwenty) {
  // Makes SUB a directory, for the case that probes it as a file.
  fp.WriteFile("sub/keep.ans", "x");
  fp.WriteFile("empty.ans", "");
  ASSERT_EQ(chmod(fp.Path("empty.ans").c_str(), 0444), 0);
  struct Case {
    std::string name;
    int error;
  };
  for (const Case& c : {Case{"NODIR\\X.ANS", err::kPathNotFound},
                        Case{"SUB", err::kPathFileAccessError},
                        Case{"EMPTY.ANS", err::kPathFileAccessError},
                        Case{"A|B", err::kBadFileName},
                        Case{"D:\\X.ANS", err::kDeviceUnavailable}}) {
    EXPECT_EQ(Probe(c.name), c.error) << c.name;
    // After an error the probe's own line stays current, whereas success restores the caller's.
    EXPECT_EQ(program.currentLine, line::kFileHasData) << c.name;
  }
  EXPECT_TRUE(fp.Exists("empty.ans"));
}

}  // namespace
}  // namespace tolvane
