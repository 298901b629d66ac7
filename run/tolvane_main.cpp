// SPDX-License-Identifier: MIT
// The program's entry: the two standard options, --status and --check-target,
// else the real platform, one run, its exit status.
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files/posix_host_files.h"
#include "platform/interpreter/dir_listing.h"
#include "platform/real_platform.h"
#include "platform/run_time_error.h"
#include "platform/shown_text.h"
#include "run/run_sequence.h"
#include "run/standard_options.h"
#include "run/status_report.h"

namespace {

/// The size from which a block is mapped on its own: the C library's own
/// first choice.
constexpr int kMappedFrom = 128 * 1024;

/// The end of a run or --status that has no working directory to work in
/// (HoldRunDirectory threw `error`): one line on standard error, and 75 when
/// it is not the directory TOLVANE_DIRECTORY names, else 76.
int NoRunDirectory(const std::exception& error) {
  if (dynamic_cast<const tolvane::WorkingDirectoryRefused*>(&error)) {
    // Started in another directory than the one it was meant to work in:
    // nothing is done there.
    std::fprintf(stderr, "tolvane: %s\n", error.what());
    return tolvane::err::kPathFileAccessError;
  }
  std::fprintf(stderr, "tolvane: %s\n",
               tolvane::ShownText(error.what()).c_str());
  return tolvane::err::kPathNotFound;
}

/// `tolvane --status [TARGET]`: answered without taking the terminal, and
/// without writing anything.
int AnswerStatus(const std::vector<std::string>& targetWords) {
  tolvane::PosixHostFiles host;
  std::string dir;
  try {
    dir = tolvane::HoldRunDirectory(host);
  } catch (const std::runtime_error& error) {
    return NoRunDirectory(error);
  }
  tolvane::DosFiles files(host, dir);
  tolvane::StatusSources sources{
      host, files, dir, [&files, &dir](auto* unlisted) {
        return tolvane::ListingText(files, dir, unlisted);
      }};
  const tolvane::StatusAnswer answer =
      tolvane::ReportStatus(sources, targetWords);
  if (!answer.error.empty()) std::fprintf(stderr, "%s\n", answer.error.c_str());
  if (std::fputs(answer.report.c_str(), stdout) < 0 ||
      std::fflush(stdout) != 0) {
    std::perror("tolvane: standard output");
    return 1;
  }
  return answer.status;
}

}  // namespace

int main(int argc, char** argv) {
  // A large block (a listing of thousands of lines and what it is made
  // from) is mapped on its own and given back when freed, however large
  // the blocks freed before it: the memory a run holds is what it uses.
  ::mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  std::vector<std::string> words(argv + 1, argv + argc);
  if (const auto answer = tolvane::StandardOptionAnswer(words)) {
    // Answered at once, without taking the terminal.
    if (std::fputs(answer->c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
      std::perror("tolvane: standard output");
      return 1;
    }
    return 0;
  }
  if (!words.empty() && words[0] == "--status") {
    return AnswerStatus({words.begin() + 1, words.end()});
  }
  if (!words.empty() && words[0] == "--check-target") {
    // Answered from the command line alone, without taking the terminal.
    const tolvane::TargetCheck check =
        tolvane::CheckTarget({words.begin() + 1, words.end()});
    if (!check.reason.empty()) {
      std::fprintf(stderr, "tolvane: --check-target: %s\n",
                   check.reason.c_str());
    }
    return check.status;
  }
  // A write past the host's file-size limit fails (EFBIG, a full disk to
  // DOS) and is reported, instead of ending the program unheard.
  ::signal(SIGXFSZ, SIG_IGN);
  try {
    tolvane::RealPlatform real;
    return tolvane::RunProgram(real.platform(), words);
  } catch (const std::exception& error) {
    // Only the platform's own start can fail here: without a working
    // directory there is nothing to rotate.
    return NoRunDirectory(error);
  }
}
