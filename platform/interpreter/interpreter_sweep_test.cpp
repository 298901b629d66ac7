// SPDX-License-Identifier: MIT
// Fault and crash sweeps over the interpreter's own commands: a redirected
// listing, a copy and a listing on the standard output are run once to
// record their host calls, then again with each call failing in turn with
// each of a few errors (or with the power cut after it). Every case must end in
// a clean run-time error or a whole result, leave no half-made file and no
// descriptor open, keep the source as it was, and let the same command succeed
// right afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fakes/faulty_host_files.h"
#include "platform/files/dos_files.h"
#include "platform/files/host_errors.h"
#include "platform/interpreter/command_interpreter.h"
#include "platform/run_time_error.h"
#include "tests/support/host_disk.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

/// The working directory before each case: a source large enough to be
/// read and written in several blocks, and two other files to list.
const std::string kSource = [] {
  std::string bytes;
  for (int i = 0; bytes.size() < 150'000; ++i) {
    bytes += "line " + std::to_string(i) + " of the screen\r\n";
  }
  return bytes;
}();
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"screen.ans", kSource},
    {"other.ans", "another screen\r\n"},
    {"tl.dat", "1\r\n2\r\n"},
};
const fs::file_time_type kStamp =
    fs::file_time_type::clock::now() - std::chrono::hours(24 * 40);

/// How many descriptors the process has open.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

/// A listing without what may change between two runs of it: the line of
/// the listing's own file (made at the time of the run), the lines of "."
/// and ".." and the free space.
std::string StableListing(const std::string& listing) {
  std::istringstream lines(listing);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    // The times of "." and ".." follow their directories, which this sweep
    // and the tests running beside it change.
    if (line.starts_with("LIST     TXT") || line.starts_with(". ") ||
        line.starts_with(".. ") ||
        line.find("bytes free") != std::string::npos) {
      continue;
    }
    kept += line + "\n";
  }
  return kept;
}

/// One command of the sweep: its text, and the file it makes.
struct Command {
  const char* name;
  const char* text;
  const char* made;  ///< host name of the file the command makes, "" none
};
const Command kCommands[] = {
    {"listing", "dir > list.txt", "list.txt"},
    {"copy", "copy SCREEN.ANS COPY.ANS", "copy.ans"},
    // Its one write is to the standard output, through the host files.
    {"listing on the standard output", "dir", ""},
};

/// Every number the file services give for host error `error`, whatever
/// they were doing when they met it.
std::set<int> NumbersFor(int error) {
  std::set<int> numbers;
  for (HostUse use :
       {HostUse::kOpenExisting, HostUse::kCreate, HostUse::kDirectory,
        HostUse::kReadData, HostUse::kWriteData, HostUse::kDelete,
        HostUse::kRename, HostUse::kMoveData}) {
    numbers.insert(DosErrorNumber(error, use));
  }
  return numbers;
}

class InterpreterSweepTest : public ::testing::Test {
 protected:
  InterpreterSweepTest() : out_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
  ~InterpreterSweepTest() override { ::close(out_); }

  void Reset() {
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
      fs::remove_all(entry.path());
    }
    for (const auto& [name, bytes] : kFiles) {
      WriteHostFile(temp_ / name, bytes);
      fs::last_write_time(temp_ / name, kStamp);
    }
  }

  /// Runs `text` over `host`; the run-time error number it raised, or 0.
  /// Notes in `wrong` a descriptor or DOS file it left open.
  int Run(const char* text, FaultyHostFiles& host, std::string& wrong) {
    DosFiles files(host, temp_.path());
    // The host holds the working directory from the start, as a run does.
    host.DirectoryHeld(temp_.path());
    const int before = OpenDescriptors();
    int number = 0;
    try {
      RunInterpreter(text, files, temp_.path(), out_);
    } catch (const RunTimeError& failure) {
      number = failure.number();
    }
    if (OpenDescriptors() != before) wrong += "descriptor left open; ";
    if (files.open.NextFreeFile() != 1) wrong += "file left open; ";
    return number;
  }

  /// What is wrong with the files after a run that ended with `number`:
  /// "" when nothing is. A cut run may leave a half-made file behind, as a
  /// crash does; a failed one may not.
  std::string CheckFiles(const Command& command, int number, bool cut) const {
    std::string wrong;
    for (const auto& [name, bytes] : kFiles) {
      if (ReadHostFile(temp_ / name) != bytes ||
          fs::last_write_time(temp_ / name) != kStamp) {
        wrong += name + " changed; ";
      }
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
      names.insert(entry.path().filename().string());
    }
    for (const auto& [name, bytes] : kFiles) names.erase(name);
    names.erase(command.made);
    for (const std::string& name : names) wrong += name + " left; ";
    if (*command.made == '\0') return wrong;

    if (!fs::exists(temp_ / command.made)) {
      if (number == 0) wrong += "nothing made; ";
      return wrong;
    }
    if (cut && number != 0) return wrong;
    const std::string made = ReadHostFile(temp_ / command.made);
    if (made == expected_) return wrong;
    if (std::string(command.made) == "list.txt") {
      if (StableListing(made) == StableListing(expected_)) return wrong;
      // A listing that failed before its first line holds only the
      // message that says why.
      if (number != 0 && made.find("Directory of") == std::string::npos) {
        return wrong;
      }
    }
    return wrong + (number == 0 ? "result differs; " : "partial file left; ");
  }

  /// The same command, run again without faults, does the whole job.
  std::string CheckRecovery(const Command& command) {
    std::string wrong;
    FaultyHostFiles host;
    if (const int number = Run(command.text, host, wrong); number != 0) {
      wrong += "clean run ended " + std::to_string(number) + "; ";
    }
    std::string made =
        *command.made == '\0' ? "" : ReadHostFile(temp_ / command.made);
    if (StableListing(made) != StableListing(expected_)) {
      wrong += "clean run made something else; ";
    }
    return wrong.empty() ? "" : "afterwards: " + wrong;
  }

  /// The host calls of a run without faults, and what it makes.
  std::vector<FaultyHostFiles::Call> Record(const Command& command) {
    Reset();
    FaultyHostFiles host;
    std::string wrong;
    EXPECT_EQ(Run(command.text, host, wrong), 0);
    EXPECT_EQ(wrong, "");
    if (*command.made == '\0') {
      expected_.clear();
    } else {
      expected_ = ReadHostFile(temp_ / command.made);
      EXPECT_FALSE(expected_.empty());
    }
    return host.Calls();
  }

  std::string What(const std::vector<FaultyHostFiles::Call>& calls,
                   size_t k) const {
    return std::to_string(k) + " (" + HostOpName(calls[k - 1].op) + " " +
           calls[k - 1].path + ")";
  }

  void Note(const std::string& what, const std::string& wrong) {
    if (wrong.empty()) return;
    ++violations_;
    ADD_FAILURE() << what << ": " << wrong;
  }

  TempDir temp_{"tolvane-interpreter-sweep", SweepParent()};
  int out_;
  std::string expected_;  ///< what the command makes without faults
  int violations_ = 0;
};

TEST_F(InterpreterSweepTest, EveryFailingHostCallEndsCleanly) {
  for (const Command& command : kCommands) {
    const std::vector<FaultyHostFiles::Call> calls = Record(command);
    int cases = 0;
    for (size_t k = 1; k <= calls.size(); ++k) {
      for (const SweepFault& fault : kSweepFaults) {
        Reset();
        FaultyHostFiles host;
        host.FailCall(static_cast<int>(k), fault.error);
        std::string wrong;
        const int number = Run(command.text, host, wrong);
        if (number != 0 && !NumbersFor(fault.error).contains(number)) {
          wrong += "error " + std::to_string(number) + "; ";
        }
        wrong += CheckFiles(command, number, false);
        wrong += CheckRecovery(command);
        Note(std::string(command.name) + ": " + fault.name + " at call " +
                 What(calls, k),
             wrong);
        ++cases;
      }
    }
    std::cout << "fault sweep of the " << command.name << ": " << calls.size()
              << " host calls, " << cases << " cases\n";
    EXPECT_GE(calls.size(), 5u);
  }
  EXPECT_EQ(violations_, 0);
}

TEST_F(InterpreterSweepTest, EveryCutEndsCleanly) {
  for (const Command& command : kCommands) {
    const std::vector<FaultyHostFiles::Call> calls = Record(command);
    int cases = 0;
    for (size_t k = 0; k <= calls.size(); ++k) {
      Reset();
      FaultyHostFiles host;
      host.CutAfter(static_cast<int>(k));
      std::string wrong;
      const int number = Run(command.text, host, wrong);
      // Every call after the cut fails with EIO.
      if (number != 0 && !NumbersFor(EIO).contains(number)) {
        wrong += "error " + std::to_string(number) + "; ";
      }
      wrong += CheckFiles(command, number, true);
      wrong += CheckRecovery(command);
      Note(std::string(command.name) + ": cut after call " +
               (k == 0 ? "0" : What(calls, k)),
           wrong);
      ++cases;
    }
    std::cout << "crash sweep of the " << command.name << ": " << calls.size()
              << " host calls, " << cases << " cases\n";
  }
  EXPECT_EQ(violations_, 0);
}

}  // namespace
}  // namespace tolvane
