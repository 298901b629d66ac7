// The program's entry: the real platform, one run, its exit status.
#include <string>
#include <vector>

#include "platform/real_platform.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  tolvane::RealPlatform real;
  return tolvane::RunProgram(real.platform(), words);
}
