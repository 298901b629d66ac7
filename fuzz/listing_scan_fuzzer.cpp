// The listing scan on any listing: the bytes as "tolvane.dat", then
// ScanDirectory. On a sound disk no input may make it fail, and the
// catalogue it leaves is one 12-character entry and CR LF per counted line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "catalogue/scan_directory.h"
#include "fuzz/fuzz_platform.h"
#include "program/program.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string Catalogue() {
  std::ifstream in(tolvane::fuzz::ScratchDirectory() + "/tolvane.dat",
                   std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvane;
  fuzz::PutFile("tolvane.dat",
                std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::FuzzPlatform fp;
  Program program(fp.platform);
  program.state.displayKind = "C";
  ScanDirectory(program);  // any run-time error here is a fault

  const std::string catalogue = Catalogue();
  const size_t count = std::stoul(program.state.entryCountText);
  Check(catalogue.size() == count * 14);
  for (size_t at = 0; at < catalogue.size(); at += 14) {
    Check(catalogue.compare(at + 12, 2, "\r\n") == 0);
    // A line ends at a CR, NUL bytes are dropped and a Ctrl-Z ends the data,
    // so no entry holds one.
    Check(catalogue.substr(at, 12).find_first_of(std::string("\r\0\x1a", 3)) ==
          std::string::npos);
  }
  Check(!std::filesystem::exists(fuzz::ScratchDirectory() + "/tolvane.tmp"));
  return 0;
}
