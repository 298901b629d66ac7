// SPDX-License-Identifier: MIT
#include "rotation/index_conversion.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace tolvane {
namespace {

struct Conversion {
  std::string text;
  int value;  ///< the result, when `error` is 0
  int error;  ///< the run-time error raised, or 0
};

void PrintTo(const Conversion& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class ConvertIndexTest : public ::testing::TestWithParam<Conversion> {};

TEST_P(ConvertIndexTest, ConvertsOrRaises) {
  const Conversion& c = GetParam();
  if (c.error == 0) {
    EXPECT_EQ(ConvertIndex(c.text), c.value);
    return;
  }
  EXPECT_EQ(ErrorNumberOf([&] { ConvertIndex(c.text); }), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Decimal, ConvertIndexTest,
    ::testing::Values(
        Conversion{"", 0, 0}, Conversion{"abc", 0, 0}, Conversion{"-", 0, 0},
        Conversion{".", 0, 0}, Conversion{"7", 7, 0}, Conversion{"+7", 7, 0},
        Conversion{"-7", -7, 0}, Conversion{"0042", 42, 0},
        // Leading blanks, tabs and line feeds; blanks, tabs, CR, LF inside.
        Conversion{" \t\n 12", 12, 0}, Conversion{"1 2", 12, 0},
        Conversion{"1\t2\r\n3", 123, 0}, Conversion{"- 5", -5, 0},
        // The first character that fits nothing ends the number.
        Conversion{"1,5", 1, 0}, Conversion{"12abc", 12, 0},
        Conversion{"3-4", 3, 0}, Conversion{"\"4\"", 0, 0},
        // Exact halves go to the even neighbour.
        Conversion{"2.5", 2, 0}, Conversion{"3.5", 4, 0},
        Conversion{"-2.5", -2, 0}, Conversion{"0.5", 0, 0},
        Conversion{"1.5", 2, 0}, Conversion{"2.51", 3, 0},
        Conversion{"2.49999", 2, 0}, Conversion{".6", 1, 0},
        Conversion{"-32768.5", -32768, 0}, Conversion{"32766.5", 32766, 0},
        // Exactly built: a double would round this to 2.5 and then to 2.
        Conversion{"2.50000000000000001", 3, 0},
        // Exponents: E or D, either case, optional sign, no digits = 0.
        Conversion{"1E3", 1000, 0}, Conversion{"1e3", 1000, 0},
        Conversion{"25D-1", 2, 0}, Conversion{"35d-1", 4, 0},
        Conversion{"1E+2", 100, 0}, Conversion{"7E", 7, 0},
        Conversion{"7E-", 7, 0}, Conversion{"1.2E1", 12, 0},
        Conversion{"5E-400", 0, 0}, Conversion{"0E99999", 0, 0},
        // Digits past the 18th only scale the value.
        Conversion{"0.0000000000000000000000000001", 0, 0},
        Conversion{"1234567890123456789E-15", 1235, 0},
        Conversion{"2500000000000000009E-18", 2, 0},
        Conversion{"0000000000000000000000032767", 32767, 0},
        // Range of a 16-bit signed integer.
        Conversion{"32767", 32767, 0}, Conversion{"-32768", -32768, 0},
        Conversion{"32768", 0, 6}, Conversion{"-32769", 0, 6},
        Conversion{"32767.5", 0, 6}, Conversion{"-32768.6", 0, 6},
        Conversion{"1E5", 0, 6}, Conversion{"99999999999999999999", 0, 6},
        Conversion{"1E400", 0, 6}, Conversion{"1E999999999999", 0, 6},
        Conversion{"1E-400", 0, 0}));

INSTANTIATE_TEST_SUITE_P(
    TypeMarks, ConvertIndexTest,
    ::testing::Values(
        Conversion{"5%", 5, 0}, Conversion{"5!", 5, 0}, Conversion{"5#", 5, 0},
        Conversion{"5&", 5, 0}, Conversion{"-32768%", -32768, 0},
        Conversion{"2.5!", 2, 0}, Conversion{"2.5#", 2, 0},
        Conversion{"5.%", 0, 13}, Conversion{"2.5%", 0, 13},
        Conversion{"1E2%", 0, 13}, Conversion{"32768%", 0, 13},
        Conversion{"-32769%", 0, 13}, Conversion{"0.0%", 0, 13},
        Conversion{"2.5&", 0, 13}, Conversion{"1E2&", 0, 13},
        Conversion{"2147483648&", 0, 13}, Conversion{"-2147483649&", 0, 13},
        // Within 32 bits the "&" mark passes; the 16-bit range still holds.
        Conversion{"2147483647&", 0, 6}, Conversion{"-2147483648&", 0, 6},
        Conversion{"40000!", 0, 6},
        // A mark that is not directly after the number is never read.
        Conversion{"5x%", 5, 0}));

INSTANTIATE_TEST_SUITE_P(
    Based, ConvertIndexTest,
    ::testing::Values(
        Conversion{"&H10", 16, 0}, Conversion{"&hff", 255, 0},
        Conversion{"&H7FFF", 32767, 0}, Conversion{"&H8000", -32768, 0},
        Conversion{"&HFFFF", -1, 0}, Conversion{"&H10000", 0, 6},
        Conversion{"&O17", 15, 0}, Conversion{"&o17", 15, 0},
        Conversion{"&17", 15, 0}, Conversion{"&177777", -1, 0},
        Conversion{"&200000", 0, 6}, Conversion{" \t&H1F", 31, 0},
        // No blanks inside a based number; the first stranger ends it.
        Conversion{"&H1 2", 1, 0}, Conversion{"&O19", 1, 0},
        Conversion{"&HG", 0, 0}, Conversion{"&", 0, 0}, Conversion{"&8", 0, 0},
        Conversion{"-&H10", 0, 0}));

TEST(DecimalTextTest, DigitsWithSignOnlyWhenNegative) {
  EXPECT_EQ(DecimalText(0), "0");
  EXPECT_EQ(DecimalText(2), "2");
  EXPECT_EQ(DecimalText(32767), "32767");
  EXPECT_EQ(DecimalText(-32768), "-32768");
}

}  // namespace
}  // namespace tolvane
