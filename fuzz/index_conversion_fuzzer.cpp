// SPDX-License-Identifier: MIT
// The index conversion on any text: a 16-bit value, or run-time error 6 or
// 13, and the decimal text of every value it gives reads back as the value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/run_time_error.h"
#include "rotation/index_conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int16_t value = 0;
  try {
    value = tolvane::ConvertIndex(text);
  } catch (const tolvane::RunTimeError& error) {
    FUZZ_CHECK(error.number() == tolvane::err::kOverflow ||
               error.number() == tolvane::err::kTypeMismatch);
    return 0;
  }
  FUZZ_CHECK(tolvane::ConvertIndex(tolvane::DecimalText(value)) == value);
  return 0;
}
