// SPDX-License-Identifier: MIT
// Fault and crash sweeps over whole runs: a normal run's host calls are
// recorded, then the run is repeated with each call failing in turn (or with
// the power cut after it), followed by two runs without faults. No screen
// may ever be lost, and the rotation must go on.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fakes/fake_platform.h"
#include "platform/fakes/faulty_host_files.h"
#include "platform/run_time_error.h"
#include "run/run_sequence.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

/// The screens of the rotation set, in name order, and the target's bytes
/// before the first run.
const std::map<std::string, std::string> kScreens = {
    {"A.ANS", "screen A, the first in name order\r\n"},
    {"B.ANS", "screen B\r\n\x1b[1m bold \x1b[0m\r\n"},
    {"C.ANS", "screen C: the last one, and the longest of the three\r\n"},
};
const std::string kOldTarget = "yesterday's welcome\r\n";
const std::string kTargetHostPath = "bbs/welcome.blt";

/// The error number the report showed, or 0 when there was none.
int ReportedNumber(const FakePlatform& node) {
  const std::string lead = "An Error Has Occurred: Error Number ";
  const size_t at = node.output.text.find(lead);
  if (at == std::string::npos) return 0;
  return std::atoi(node.output.text.c_str() + at + lead.size());
}

class RunSweepTest : public ::testing::Test {
 protected:
  RunSweepTest() : temp_("tolvane-sweep", SweepParent()), dir_(temp_.path()) {
    std::string dos;
    for (char c : dir_.string()) dos += c == '/' ? '\\' : c;
    target_ = dos + "\\BBS\\WELCOME.BLT";
  }

  /// The working directory as it is before each case.
  void SetUp() override { Reset(); }
  void Reset() {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      fs::permissions(entry.path(), fs::perms::owner_all,
                      fs::perm_options::add);
      fs::remove_all(entry.path());
    }
    for (const auto& [name, bytes] : kScreens) WriteHostFile(Path(name), bytes);
    WriteHostFile(Path("tl.dat"), "1\r\n3\r\n");
    fs::create_directory(Path("bbs"));
    WriteHostFile(Path(kTargetHostPath), kOldTarget);
  }

  std::string Path(const std::string& name) const {
    return (dir_ / name).string();
  }

  /// The screen whose bytes the target holds, "" for the old target, "?"
  /// for anything else (missing, partial, foreign).
  std::string TargetScreen() const {
    if (!fs::exists(Path(kTargetHostPath))) return "?";
    const std::string bytes = ReadHostFile(Path(kTargetHostPath));
    if (bytes == kOldTarget) return "";
    for (const auto& [name, screen] : kScreens) {
      if (bytes == screen) return name;
    }
    return "?";
  }

  /// Every screen is in the working directory under its own name with its
  /// exact bytes; "" when so, else what is wrong.
  std::string ScreensIntact() const {
    std::string wrong;
    for (const auto& [name, bytes] : kScreens) {
      if (!fs::exists(Path(name))) {
        wrong += name + " missing; ";
      } else if (ReadHostFile(Path(name)) != bytes) {
        wrong += name + " changed; ";
      }
    }
    return wrong;
  }

  /// What is wrong after a faulty or cut run: "" when nothing is.
  std::string CheckAfterFault(int status, const FakePlatform& node,
                              bool cut) const {
    std::string wrong = ScreensIntact();
    if (TargetScreen() == "?") wrong += "target missing or damaged; ";
    if (!cut) {
      if (status != 0 && !IsRunTimeErrorNumber(status)) {
        wrong += "exit status " + std::to_string(status) + "; ";
      }
      if (status != ReportedNumber(node)) {
        wrong += "status " + std::to_string(status) + " but report " +
                 std::to_string(ReportedNumber(node)) + "; ";
      }
    }
    return wrong;
  }

  /// Two runs without faults: both install, every screen is intact, and the
  /// second installs the successor of the first.
  std::string CheckRecovery() const {
    std::string wrong;
    std::string installed[2];
    for (int i = 0; i < 2; ++i) {
      FakePlatform node(dir_.string());
      const int status = RunProgram(node.platform, {target_});
      if (status != 0) {
        wrong += "clean run " + std::to_string(i + 1) + " ended " +
                 std::to_string(status) + "; ";
      }
      installed[i] = TargetScreen();
    }
    // The faulty run may or may not have advanced the index from 1 to 2.
    if (installed[0] == "A.ANS") wrong += "rotation started over; ";
    wrong += ScreensIntact();
    auto next = kScreens.find(installed[0]);
    if (next != kScreens.end() && ++next == kScreens.end()) {
      next = kScreens.begin();
    }
    if (next == kScreens.end() || installed[1] != next->first) {
      wrong += "installed " + installed[0] + " then " + installed[1] + "; ";
    }
    if (fs::exists(Path("tmp.fil"))) wrong += "tmp.fil left; ";
    return wrong;
  }

  /// CheckRecovery, each fault marked as seen after the clean runs.
  std::string Recovered() const {
    std::string marked;
    std::istringstream kinds(CheckRecovery());
    for (std::string kind; std::getline(kinds, kind, ';');) {
      if (kind.starts_with(' ')) kind.erase(0, 1);
      if (!kind.empty()) marked += "afterwards: " + kind + "; ";
    }
    return marked;
  }

  /// The host calls of one normal run from the starting state.
  std::vector<FaultyHostFiles::Call> RecordNormalRun() {
    FakePlatform node(dir_.string());
    EXPECT_EQ(RunProgram(node.platform, {target_}), 0);
    EXPECT_EQ(TargetScreen(), "B.ANS");
    std::vector<FaultyHostFiles::Call> calls = node.host.Calls();
    Reset();
    return calls;
  }

  /// Notes what went wrong in a case; the first few are shown in full, and
  /// every kind of fault is counted.
  void Note(const std::string& what, const std::string& wrong) {
    if (wrong.empty()) return;
    if (++violations_ <= 20) ADD_FAILURE() << what << ": " << wrong;
    std::istringstream kinds(wrong);
    for (std::string kind; std::getline(kinds, kind, ';');) {
      if (kind.starts_with(' ')) kind.erase(0, 1);
      if (!kind.empty()) ++kinds_[kind];
    }
  }

  /// The summary a sweep prints: cases, and what went wrong how often.
  void Report(const char* sweep,
              const std::vector<FaultyHostFiles::Call>& calls, int cases) {
    std::map<std::string, int> byOp;
    for (const FaultyHostFiles::Call& call : calls) ++byOp[HostOpName(call.op)];
    std::cout << sweep << ": " << calls.size() << " host calls (";
    for (const auto& [op, count] : byOp) std::cout << " " << op << " " << count;
    std::cout << " ), " << cases << " cases, " << violations_
              << " violations\n";
    for (const auto& [kind, count] : kinds_) {
      std::cout << "  " << count << " x " << kind << "\n";
    }
  }

  TempDir temp_;
  fs::path dir_;
  std::string target_;
  int violations_ = 0;  ///< cases in which anything went wrong
  std::map<std::string, int> kinds_;
};

TEST_F(RunSweepTest, EveryFailingHostCallLosesNoScreen) {
  const std::vector<FaultyHostFiles::Call> calls = RecordNormalRun();
  int cases = 0;
  for (size_t k = 1; k <= calls.size(); ++k) {
    for (const SweepFault& fault : kSweepFaults) {
      Reset();
      const std::string what =
          std::string(fault.name) + " at call " + std::to_string(k) + " (" +
          HostOpName(calls[k - 1].op) + " " + calls[k - 1].path + ")";
      std::string wrong;
      {
        // The faulty run's process has ended before the next one starts.
        FakePlatform node(dir_.string());
        node.host.FailCall(static_cast<int>(k), fault.error);
        const int status = RunProgram(node.platform, {target_});
        wrong = CheckAfterFault(status, node, false);
      }
      wrong += Recovered();
      Note(what, wrong);
      ++cases;
    }
  }
  Report("fault sweep", calls, cases);
  EXPECT_EQ(violations_, 0);
}

TEST_F(RunSweepTest, EveryCutLosesNoScreen) {
  const std::vector<FaultyHostFiles::Call> calls = RecordNormalRun();
  int cases = 0;
  for (size_t k = 0; k <= calls.size(); ++k) {
    Reset();
    const std::string what =
        "cut after call " + std::to_string(k) +
        (k == 0 ? std::string()
                : " (" + std::string(HostOpName(calls[k - 1].op)) + " " +
                      calls[k - 1].path + ")");
    std::string wrong;
    {
      FakePlatform node(dir_.string());
      node.host.CutAfter(static_cast<int>(k));
      const int status = RunProgram(node.platform, {target_});
      wrong = CheckAfterFault(status, node, true);
    }
    wrong += Recovered();
    Note(what, wrong);
    ++cases;
  }
  Report("crash sweep", calls, cases);
  EXPECT_EQ(violations_, 0);
}

}  // namespace
}  // namespace tolvane
