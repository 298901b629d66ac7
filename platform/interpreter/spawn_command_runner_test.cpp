// SPDX-License-Identifier: MIT
#include "platform/interpreter/spawn_command_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/run_time_error.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

using ::testing::HasSubstr;

// Checks how the interpreter's path is found and what happens when a SpawnCommandRunner starts it
// as a real child process. The path tests call the lookup functions directly. The runner tests
// work in a temporary directory with COMSPEC set to the built interpreter, then judge a command by
// the files it leaves and the error number it raises. Small shell scripts stand in for other
// programs that COMSPEC may name.
const std::string kInterpreter =
    std::string(TOLVANE_BINARY_DIR) + "/tolvane-command";

TEST(InterpreterPathTest, ComspecElseBesideTheProgram) {
  EXPECT_EQ(InterpreterPath("/opt/dos/command", "/usr/bin"),
            "/opt/dos/command");
  EXPECT_EQ(InterpreterPath(nullptr, "/usr/lib/tolvane"),
            "/usr/lib/tolvane/tolvane-command");
  EXPECT_EQ(InterpreterPath("", "/usr/lib/tolvane"),
            "/usr/lib/tolvane/tolvane-command");
  // A directory that already ends in a slash gets no second one, so "/" gives "/tolvane-command"
  // and not "//tolvane-command".
  EXPECT_EQ(InterpreterPath(nullptr, "/"), "/tolvane-command");
}

TEST(InterpreterPathTest, AnInstalledInterpreterIsFoundInLibexec) {
  const TempDir temp("tolvane-install", "/tmp");
  const std::filesystem::path root = temp.path();
  std::filesystem::create_directories(root / "bin");
  std::filesystem::create_directories(root / "libexec/tolvane");
  const std::string installed = (root / "libexec/tolvane/tolvane-command");
  WriteHostFile(installed, "#!/bin/sh\n");
  // The lookup asks for execute permission, not mere existence, so without this the installed file
  // would be passed over.
  std::filesystem::permissions(installed, std::filesystem::perms::owner_all);
  const std::string bin = root / "bin";
  // The ".." stays in the result because the path is put together as text and not resolved.
  EXPECT_EQ(InterpreterPath(nullptr, bin),
            bin + "/../libexec/tolvane/tolvane-command");
  // One beside the program comes first.
  const std::string beside = bin + "/tolvane-command";
  WriteHostFile(beside, "#!/bin/sh\n");
  std::filesystem::permissions(beside, std::filesystem::perms::owner_all);
  // Both files can now be executed, so this shows the order of preference and not just which one
  // exists.
  EXPECT_EQ(InterpreterPath(nullptr, bin), beside);
}

TEST(InterpreterPathTest, ProgramDirectoryIsWhereThisTestRuns) {
  // Both sides are made canonical because the build directory may be spelled through links, while
  // /proc/self/exe gives a resolved path.
  EXPECT_EQ(std::filesystem::canonical(ExecutableDirectory()),
            std::filesystem::canonical(TOLVANE_BINARY_DIR));
}

/// Runs each test in a fresh temporary directory with COMSPEC under its
/// control; the directory and the environment are put back afterwards.
class SpawnCommandRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kInterpreter))
        << kInterpreter << " is not built: build the tolvane-command target";
    if (const char* comspec = std::getenv("COMSPEC")) saved_ = comspec;
    previous_ = std::filesystem::current_path();
    temp_.emplace("tolvane-spawn");
    dir_ = temp_->path();
    // The child inherits the working directory, so the relative names in commands and in the
    // tests' own file helpers mean the same files.
    std::filesystem::current_path(dir_);
    setenv("COMSPEC", kInterpreter.c_str(), 1);
  }
  void TearDown() override {
    // The process leaves the temporary directory before temp_ is reset.
    std::filesystem::current_path(previous_);
    temp_.reset();
    if (saved_) {
      setenv("COMSPEC", saved_->c_str(), 1);
    } else {
      unsetenv("COMSPEC");
    }
  }

  // Uses a new runner without a path of its own, so the COMSPEC of that moment decides what is
  // started. The result is 0 when nothing is raised.
  static int RaisedBy(const std::string& command) {
    return ErrorNumberOf([&] { SpawnCommandRunner().Run(command); });
  }

  std::optional<TempDir> temp_;
  std::filesystem::path dir_;
  std::filesystem::path previous_;
  std::optional<std::string> saved_;
};

TEST_F(SpawnCommandRunnerTest, DefaultPathFollowsComspec) {
  // This path need not exist, since the lookup hands a COMSPEC with a value back unchecked.
  setenv("COMSPEC", "/opt/dos/command", 1);
  EXPECT_EQ(DefaultInterpreterPath(), "/opt/dos/command");
  unsetenv("COMSPEC");
  // Holds because the test program itself lies in the build directory, beside the interpreter.
  EXPECT_EQ(std::filesystem::canonical(DefaultInterpreterPath()),
            std::filesystem::canonical(kInterpreter));
}

TEST_F(SpawnCommandRunnerTest, RunsTheListingAndTheCopyCommands) {
  WriteHostFile("a.ans", "screen bytes");
  // One runner carries out both commands, which shows that it can be used again after a run.
  SpawnCommandRunner runner;
  runner.Run("dir > tolvane.dat < nul");
  // The 12 in the listing is the length of "screen bytes".
  EXPECT_THAT(ReadHostFile("tolvane.dat"),
              HasSubstr("\r\nA        ANS        12 "));
  runner.Run("copy a.ans tmp.fil > nul");
  EXPECT_EQ(ReadHostFile("tmp.fil"), "screen bytes");
}

TEST_F(SpawnCommandRunnerTest,
       WithoutComspecTheInterpreterBesideTheProgramRuns) {
  WriteHostFile("a.ans", "x");
  for (bool empty : {false, true}) {
    if (empty) {
      setenv("COMSPEC", "", 1);
    } else {
      unsetenv("COMSPEC");
    }
    // Takes away the copy of the round before, so a round that did nothing could not pass on an
    // old file.
    std::filesystem::remove("tmp.fil");
    SpawnCommandRunner().Run("copy a.ans tmp.fil > nul");
    EXPECT_EQ(ReadHostFile("tmp.fil"), "x") << (empty ? "empty" : "unset");
  }
}

TEST_F(SpawnCommandRunnerTest, AGivenInterpreterPathWinsOverComspec) {
  WriteHostFile("a.ans", "x");
  setenv("COMSPEC", "/no/such/interpreter", 1);
  // Shows first that the default runner follows the bad COMSPEC and fails, so the success below
  // can only come from the given path.
  EXPECT_EQ(RaisedBy("copy a.ans tmp.fil > nul"), err::kIllegalFunctionCall);
  SpawnCommandRunner(kInterpreter).Run("copy a.ans tmp.fil > nul");
  EXPECT_EQ(ReadHostFile("tmp.fil"), "x");
  // A given path that cannot be started raises an error; there is no falling back to another
  // interpreter.
  EXPECT_THROW(SpawnCommandRunner("/no/such/interpreter").Run("dir"),
               RunTimeError);
}

TEST_F(SpawnCommandRunnerTest, TextOfAnyCharactersIsOneArgumentToNoShell) {
  // A shell would run the part after ";" and expand "$HOME".
  WriteHostFile("a.ans", "x");
  // The interpreter takes what follows out.txt as further parameters of the copy, which it
  // refuses. Its message still goes to out.txt, so the redirection was carried out by the
  // interpreter itself.
  EXPECT_EQ(RaisedBy("copy a.ans tmp.fil > out.txt ; touch shell-ran $HOME"),
            err::kIllegalFunctionCall);
  EXPECT_FALSE(std::filesystem::exists("shell-ran"));
  EXPECT_EQ(ReadHostFile("out.txt"), "Too many parameters\r\n");
}

TEST_F(SpawnCommandRunnerTest, TextOverTheLimitStartsNothing) {
  const std::string command = "dir > made.txt";
  // The 14 characters of the command are padded with blanks to exactly kMaxCommandLength, so one
  // blank more is the shortest text that must be refused.
  const std::string longest =
      command + std::string(kMaxCommandLength - command.size(), ' ');
  EXPECT_EQ(RaisedBy(longest + " "), err::kIllegalFunctionCall);
  EXPECT_FALSE(std::filesystem::exists("made.txt"));
  EXPECT_EQ(RaisedBy(longest), 0);
  EXPECT_TRUE(std::filesystem::exists("made.txt"));
}

TEST_F(SpawnCommandRunnerTest, InterpreterThatCannotStart) {
  WriteHostFile("not-a-program", "just text");
  chmod("not-a-program", 0644);
  const std::string missing = (dir_ / "no-such-interpreter").string();
  const std::string unrunnable = (dir_ / "not-a-program").string();
  // Three ways for a start to fail: no such file, a file without execute permission, and a
  // directory. Each must raise the same number.
  for (const std::string& comspec : {missing, unrunnable, dir_.string()}) {
    SCOPED_TRACE(comspec);
    setenv("COMSPEC", comspec.c_str(), 1);
    EXPECT_EQ(RaisedBy("dir > tolvane.dat < nul"), err::kIllegalFunctionCall);
  }
  EXPECT_FALSE(std::filesystem::exists("tolvane.dat"));
}

TEST_F(SpawnCommandRunnerTest, TheInterpretersFailureIsRaised) {
  // The number crosses from the child as its exit status, so the caller sees the same error as if
  // the command had run inside the program.
  EXPECT_EQ(RaisedBy("copy missing.ans tmp.fil > nul"), err::kFileNotFound);
  EXPECT_EQ(RaisedBy("unknown > out.txt"), err::kIllegalFunctionCall);
  // The interpreter's message follows the command's redirection into the file, while the failure
  // itself is raised to the caller.
  EXPECT_EQ(ReadHostFile("out.txt"), "Bad command or file name\r\n");
}

TEST_F(SpawnCommandRunnerTest, ExitStatusesOfAnotherProgram) {
  // A program COMSPEC names that is not ours: a status of the table is a
  // failure of that number, any other status counts as success, and a
  // program killed by a signal did not do what was asked.
  const struct {
    // In the scripts "$$" is the shell's own process number, so the kill lines end the interpreter
    // by a signal and leave no exit status to read.
    const char* script;
    int raised;
  } kCases[] = {
      {"exit 0", 0},
      {"exit 61", err::kDiskFull},
      {"exit 57", err::kDeviceIoError},
      {"exit 70", err::kPermissionDenied},
      {"exit 1", 0},
      {"exit 2", 0},
      {"exit 100", 0},
      {"exit 255", 0},
      {"kill -KILL $$", err::kIllegalFunctionCall},
      {"kill -XFSZ $$", err::kDiskFull},
  };
  const std::string program = (dir_ / "other-command").string();
  setenv("COMSPEC", program.c_str(), 1);
  for (const auto& c : kCases) {
    // The script is written anew for each case at the same path, so COMSPEC is set only once. It
    // ignores its arguments, and only the way it ends decides the result.
    WriteHostFile(program, std::string("#!/bin/sh\n") + c.script + "\n");
    chmod(program.c_str(), 0755);
    EXPECT_EQ(RaisedBy("dir > tolvane.dat < nul"), c.raised) << c.script;
  }
}

}  // namespace
}  // namespace tolvane
