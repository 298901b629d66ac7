// SPDX-License-Identifier: MIT
// The listing scan on any listing: the bytes as "tolvane.dat", then
// ScanDirectory. On a sound disk no input may make it fail, and the
// catalogue it leaves is one 12-character entry and CR LF per counted line.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "catalogue/scan_directory.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_platform.h"
#include "program/program.h"
#include "tests/support/host_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvane;
  fuzz::PutFile("tolvane.dat",
                std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::FuzzPlatform fp;
  Program program(fp.platform);
  program.state.displayKind = "C";
  ScanDirectory(program);  // any run-time error here is a fault

  const std::string catalogue =
      ReadHostFile(fuzz::ScratchDirectory() + "/tolvane.dat");
  const size_t count = std::stoul(program.state.entryCountText);
  FUZZ_CHECK(catalogue.size() == count * 14);
  for (size_t at = 0; at < catalogue.size(); at += 14) {
    FUZZ_CHECK(catalogue.compare(at + 12, 2, "\r\n") == 0);
    // NUL bytes are dropped and a Ctrl-Z ends the data, so no entry holds
    // one; a CR ends a line unless it comes right after a LF.
    const std::string entry = catalogue.substr(at, 12);
    FUZZ_CHECK(entry.find_first_of(std::string("\0\x1a", 2)) ==
               std::string::npos);
    for (size_t cr = entry.find('\r'); cr != std::string::npos;
         cr = entry.find('\r', cr + 1)) {
      FUZZ_CHECK(cr > 0 && entry[cr - 1] == '\n');
    }
  }
  FUZZ_CHECK(
      !std::filesystem::exists(fuzz::ScratchDirectory() + "/tolvane.tmp"));
  return 0;
}
