// SPDX-License-Identifier: MIT
// Turning texts into the rotation index and back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

/// Converts a text to a 16-bit integer as the program reads numbers: blanks
/// ignored, &H/&O/& bases, fractions and exponents rounded half to even.
/// Raises 13 for a type mark the value does not fit, 6 for a value out of
/// range.
int16_t ConvertIndex(std::string_view text);

/// Decimal digits of `value`, "-" first when negative, no blanks.
std::string DecimalText(int value);

}  // namespace tolvane
