// SPDX-License-Identifier: MIT
#include "platform/interpreter/interpreter_runner.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fakes/faulty_host_files.h"
#include "platform/run_time_error.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

using ::testing::HasSubstr;

// Runs commands through an InterpreterRunner built over a recording host layer, so a test can tell
// where the work was done: commands run inside the program add to the recorded host calls, those
// of a child do not. The first test asks NamesOwnInterpreter directly; the others go through the
// fixture, which sets COMSPEC, working directory and standard output. Together they check the
// choice between the two ways, the descriptors left open, and the length limit. The built
// interpreter must exist before they run.
const std::string kBuildDir = TOLVANE_BINARY_DIR;
const std::string kInterpreter = kBuildDir + "/tolvane-command";

/// A fresh temporary directory made the process's working directory (a
/// child interpreter works there) for the object's life.
class WorkingDirectory {
 public:
  // previous_ is declared before temp_, so the old directory is noted first. The destructor body
  // moves back there before temp_ is destroyed, so the process does not stand in a directory that
  // is going away.
  WorkingDirectory()
      : previous_(std::filesystem::current_path()), temp_("tolvane-runner") {
    std::filesystem::current_path(temp_.path());
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }
  const std::string& path() const { return temp_.path(); }

 private:
  std::filesystem::path previous_;
  TempDir temp_;
};

/// The program's file services over a recording host layer in a fresh
/// working directory, the runner over them, and COMSPEC under the test's
/// control (put back afterwards).
class InterpreterRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(work_.path().empty());
    ASSERT_TRUE(std::filesystem::exists(kInterpreter))
        << kInterpreter << " is not built: build the tolvane-command target";
    // The value is copied into a string because unsetenv may invalidate the pointer from getenv.
    // saved_ stays without a value when COMSPEC was unset, which lets TearDown tell that from an
    // empty one.
    if (const char* comspec = std::getenv("COMSPEC")) saved_ = comspec;
    unsetenv("COMSPEC");
  }
  void TearDown() override {
    ::close(null_);
    if (saved_) {
      setenv("COMSPEC", saved_->c_str(), 1);
    } else {
      unsetenv("COMSPEC");
    }
  }

  std::string Path(const std::string& name) const {
    return work_.path() + "/" + name;
  }
  // Gives 0 when the command raises nothing, so successes and failures fit in one table of
  // expected numbers.
  int RaisedBy(const std::string& command) {
    return ErrorNumberOf([&] { runner_.Run(command); });
  }

  // The order of these members matters: files_ needs host_ and the path of work_, and runner_
  // keeps a reference to files_ and takes null_, so each must be built before the one that uses
  // it.
  WorkingDirectory work_;
  std::optional<std::string> saved_;
  FaultyHostFiles host_;
  DosFiles files_{host_, work_.path()};
  /// What commands write without redirection goes nowhere.
  int null_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  InterpreterRunner runner_{files_, work_.path(), null_};
};

TEST(NamesOwnInterpreterTest, UnsetEmptyOrTheVeryFileBesideTheProgram) {
  const std::string link =
      (std::filesystem::temp_directory_path() / "tolvane-runner-link").string();
  std::filesystem::remove(link);
  // stat follows links, so the link gives the interpreter's own device and inode and counts as the
  // same file.
  std::filesystem::create_symlink(kInterpreter, link);
  // The copy has the same bytes but an inode of its own, so it counts as another program.
  const std::string copy =
      (std::filesystem::temp_directory_path() / "tolvane-runner-copy").string();
  std::filesystem::copy_file(kInterpreter, copy,
                             std::filesystem::copy_options::overwrite_existing);
  // Differs from kInterpreter as text but leads to the same file, which a comparison of strings
  // would miss.
  const std::string dotted = kBuildDir + "/./tolvane-command";

  struct Case {
    const char* comspec;
    bool own;
  } cases[] = {
      {nullptr, true},
      {"", true},
      {kInterpreter.c_str(), true},
      {dotted.c_str(), true},
      {link.c_str(), true},
      {copy.c_str(), false},
      {"/bin/sh", false},
      {"/no/such/interpreter", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamesOwnInterpreter(c.comspec, kBuildDir), c.own)
        << (c.comspec ? c.comspec : "unset");
  }
  // Without the program's directory only an unset COMSPEC is ours.
  EXPECT_FALSE(NamesOwnInterpreter(kInterpreter.c_str(), ""));
  std::filesystem::remove(link);
  std::filesystem::remove(copy);
}

TEST_F(InterpreterRunnerTest, OwnInterpreterRunsInsideOverTheProgramsFiles) {
  WriteHostFile(Path("a.ans"), "screen");
  for (const char* comspec :
       {static_cast<const char*>(nullptr), "", kInterpreter.c_str()}) {
    SCOPED_TRACE(comspec ? comspec : "unset");
    if (comspec) {
      setenv("COMSPEC", comspec, 1);
    } else {
      unsetenv("COMSPEC");
    }
    // host_ serves all three rounds, so each round compares with the count at its own start, not
    // with zero.
    const size_t before = host_.Calls().size();
    runner_.Run("dir > tolvane.dat < nul");
    EXPECT_THAT(ReadHostFile(Path("tolvane.dat")),
                HasSubstr("\r\nA        ANS         6 "));
    // The listing went through this process's host layer.
    EXPECT_GT(host_.Calls().size(), before);
  }
}

TEST_F(InterpreterRunnerTest, AnotherProgramNamedByComspecRunsAsAChild) {
  WriteHostFile(Path("a.ans"), "screen");
  // A copy of the interpreter is another program: same work, done outside.
  const std::string copy = Path("other-command");
  std::filesystem::copy_file(kInterpreter, copy);
  setenv("COMSPEC", copy.c_str(), 1);
  const size_t before = host_.Calls().size();
  runner_.Run("copy a.ans tmp.fil > nul");
  EXPECT_EQ(ReadHostFile(Path("tmp.fil")), "screen");
  // The child made its host calls in its own process, so host_ recorded none, though the copy is
  // there.
  EXPECT_EQ(host_.Calls().size(), before);

  // A program that only records how it was started.
  const std::string recorder = Path("recorder");
  // printf repeats its format for each argument, so every argument ends in a bar. "/C" and the
  // whole text give two bars; a text split at its blanks would give more.
  WriteHostFile(recorder,
                "#!/bin/sh\nprintf '%s|' \"$@\" > " + Path("args") + "\n");
  chmod(recorder.c_str(), 0755);
  setenv("COMSPEC", recorder.c_str(), 1);
  runner_.Run("dir > tolvane.dat < nul");
  EXPECT_EQ(ReadHostFile(Path("args")), "/C|dir > tolvane.dat < nul|");
  // The redirection is part of the text and is left to the interpreter. The recorder ignores it,
  // so no file may appear.
  EXPECT_FALSE(std::filesystem::exists(Path("tolvane.dat")));
}

TEST_F(InterpreterRunnerTest, InsideLeavesTheProgramsDescriptorsAsTheyWere) {
  WriteHostFile(Path("a.ans"), "screen");
  std::filesystem::create_directory(Path("sub"));
  // The host holds each directory it works in from its first use on.
  ASSERT_GE(host_.DirectoryHeld(work_.path()), 0);
  ASSERT_GE(host_.DirectoryHeld(Path("sub")), 0);
  // Counted only after both directories are held, since a first use during a command would raise
  // the count and look like a leak.
  const int before = OpenDescriptorCount();
  // Whether the command succeeds or raises its failure.
  const struct {
    const char* command;
    int raised;
  } kCases[] = {
      {"dir > tolvane.dat < nul", 0},
      {"copy a.ans tmp.fil > nul", 0},
      {"copy missing.ans tmp.fil > nul", err::kFileNotFound},
      {"dir > sub < nul", err::kPathFileAccessError},
      {"copy a.ans sub > nul", 0},
      {"dir < missing.txt", err::kFileNotFound},
      {"unknown > nul", err::kIllegalFunctionCall},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(RaisedBy(c.command), c.raised);
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
  // A copy to a directory keeps the source's name, so "copy a.ans sub" makes sub/a.ans.
  EXPECT_EQ(ReadHostFile(Path("sub/a.ans")), "screen");
}

TEST_F(InterpreterRunnerTest, TextOverTheLimitRunsNothingInside) {
  const std::string command = "dir > made.txt";
  // The command has 14 characters, so kMaxCommandLength - 14 blanks bring it exactly to the limit
  // without changing what it does.
  const std::string longest =
      command + std::string(kMaxCommandLength - command.size(), ' ');
  // One blank more is over the limit and must raise before the redirection makes its file; the
  // limit itself is still allowed.
  EXPECT_EQ(RaisedBy(longest + " "), err::kIllegalFunctionCall);
  EXPECT_FALSE(std::filesystem::exists(Path("made.txt")));
  EXPECT_EQ(RaisedBy(longest), 0);
  EXPECT_TRUE(std::filesystem::exists(Path("made.txt")));
}

}  // namespace
}  // namespace tolvane
