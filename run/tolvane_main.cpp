// The program's entry: the real platform, one run, its exit status.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/real_platform.h"
#include "platform/run_time_error.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  // A write past the host's file-size limit fails (EFBIG, a full disk to
  // DOS) and is reported, instead of ending the program unheard.
  ::signal(SIGXFSZ, SIG_IGN);
  try {
    tolvane::RealPlatform real;
    return tolvane::RunProgram(real.platform(), words);
  } catch (const std::exception& error) {
    // Only the platform's own start can fail here: without a working
    // directory there is nothing to rotate.
    std::fprintf(stderr, "tolvane: %s\n", error.what());
    return tolvane::err::kPathNotFound;
  }
}
