// SPDX-License-Identifier: MIT
#include "platform/fakes/fake_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "platform/files/dos_paths.h"
#include "platform/interpreter/interpreter_runner.h"
#include "platform/run_time_error.h"

namespace tolvane {

void FakeCommandRunner::Run(const std::string& command) {
  written_.reset();
  commands.push_back(command);
  CheckCommandLength(command);
  if (failWith != 0) Raise(failWith, "running " + command + ": " + failCause);
  if (action) {
    action(command);
    return;
  }
  // The interpreter as a real run carries it out inside the program, with
  // standard output thrown away.
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  WrittenOutput written;
  try {
    RunOwnInterpreter(command, files_, dir_, out,
                      handsOverOutput ? &written : nullptr);
  } catch (...) {
    ::close(out);
    throw;
  }
  ::close(out);
  if (written.status.st_ino != 0) written_ = std::move(written);
}

std::optional<WrittenOutput> FakeCommandRunner::TakeWrittenOutput() {
  return std::exchange(written_, std::nullopt);
}

// In memory: what a unit test checks is what the program asks of the host
// and what it leaves there, not the disk, whose flushes would cost most of
// its time.
FakePlatform::FakePlatform()
    : FakePlatform(TempDir("tolvane-test", SweepParent()), "") {}

FakePlatform::FakePlatform(std::string existingDir)
    : FakePlatform(std::nullopt, std::move(existingDir)) {}

FakePlatform::FakePlatform(std::optional<TempDir> ownDir,
                           std::string existingDir)
    : ownDir_(std::move(ownDir)),
      dir(ownDir_ ? ownDir_->path() : std::move(existingDir)),
      files(host, dir),
      commands(files, dir),
      screen(&output),
      keyboard(clock),
      platform{files, commands, screen, keyboard, clock, tone} {
  // The working directory is held from the start, as a run holds its own.
  host.DirectoryHeld(dir);
  platform.release = [this] { released = true; };
  platform.notice = [this](std::string_view line) {
    // A line for standard error is only written once the console is back.
    std::string text = released ? "" : "(console still held) ";
    text.append(line);
    notices.push_back(text);
  };
}

FakePlatform::~FakePlatform() { files.open.CloseAll(); }

std::string FakePlatform::DosDir() const {
  std::string dos = UpperDos(dir) + "/";
  std::replace(dos.begin(), dos.end(), '/', '\\');
  return dos;
}

std::string FakePlatform::Path(const std::string& hostName) const {
  return dir + "/" + hostName;
}

void FakePlatform::WriteFile(const std::string& hostName,
                             const std::string& bytes) {
  WriteHostFile(Path(hostName), bytes);
}

std::string FakePlatform::ReadFile(const std::string& hostName) const {
  return ReadHostFile(Path(hostName));
}

bool FakePlatform::Exists(const std::string& hostName) const {
  std::error_code ignored;
  return std::filesystem::exists(
      std::filesystem::symlink_status(Path(hostName), ignored));
}

std::vector<std::string> FakePlatform::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The directory's lock, held while this platform's file services live.
    if (name == kLockFileName || name == kHeldFileName) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tolvane
