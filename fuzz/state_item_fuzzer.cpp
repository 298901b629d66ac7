// SPDX-License-Identifier: MIT
// The first item of a rotation state file as the program reads it: any
// bytes as "tl.dat", read through the file services, then converted to the
// index. Only the documented errors may come: 62 when the data ends before
// an item, 6 and 13 from the conversion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_platform.h"
#include "platform/run_time_error.h"
#include "rotation/index_conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvane;
  fuzz::PutFile("tl.dat",
                std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::FuzzPlatform fp;
  try {
    const int number = fp.files.open.NextFreeFile();
    fp.files.opening.OpenForReading(number, "tl.dat");
    const std::string item = fp.files.io.ReadItem(number);
    // Reading stops at the item: never beyond the bytes there are.
    FUZZ_CHECK(item.size() <= size);
    fp.files.open.Close(number);
    ConvertIndex(item);
  } catch (const RunTimeError& error) {
    FUZZ_CHECK(error.number() == err::kInputPastEndOfFile ||
               error.number() == err::kOverflow ||
               error.number() == err::kTypeMismatch);
  }
  return 0;
}
