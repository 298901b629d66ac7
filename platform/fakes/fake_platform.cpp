// SPDX-License-Identifier: MIT
#include "platform/fakes/fake_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/files/dos_paths.h"
#include "platform/interpreter/interpreter_runner.h"
#include "platform/run_time_error.h"

namespace tolvane {

namespace {

std::string MakeTempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tolvane-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary directory");
  }
  return pattern;
}

}  // namespace

void FakeCommandRunner::Run(const std::string& command) {
  commands.push_back(command);
  CheckCommandLength(command);
  if (failWith != 0) Raise(failWith);
  if (action) {
    action(command);
    return;
  }
  // The interpreter as a real run carries it out inside the program, with
  // standard output thrown away.
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  try {
    RunOwnInterpreter(command, files_, host_, dir_, out);
  } catch (...) {
    ::close(out);
    throw;
  }
  ::close(out);
}

FakePlatform::FakePlatform() : FakePlatform(MakeTempDir()) { ownsDir_ = true; }

FakePlatform::FakePlatform(std::string existingDir)
    : dir(std::move(existingDir)),
      files(host, dir),
      commands(files, host, dir),
      screen(&output),
      keyboard(clock),
      platform{files, commands, screen, keyboard, clock, tone} {
  platform.release = [this] { released = true; };
  platform.notice = [this](std::string_view line) {
    // A line for standard error is only written once the console is back.
    std::string text = released ? "" : "(console still held) ";
    text.append(line);
    notices.push_back(text);
  };
  ownsDir_ = false;
}

FakePlatform::~FakePlatform() {
  files.CloseAll();
  if (!ownsDir_) return;
  std::error_code ignored;
  // Read-only files and directories must not stop the clean-up.
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(dir, ignored)) {
    std::filesystem::permissions(entry.path(),
                                 std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(dir, ignored);
}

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
  std::filesystem::create_directories(
      std::filesystem::path(Path(hostName)).parent_path());
  std::ofstream(Path(hostName), std::ios::binary) << bytes;
}

std::string FakePlatform::ReadFile(const std::string& hostName) const {
  std::ifstream in(Path(hostName), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool FakePlatform::Exists(const std::string& hostName) const {
  std::error_code ignored;
  return std::filesystem::exists(
      std::filesystem::symlink_status(Path(hostName), ignored));
}

std::vector<std::string> FakePlatform::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tolvane
