// SPDX-License-Identifier: MIT
#include "rotation/index_conversion.h"

#include <cfloat>
#include <cmath>

#include "platform/run_time_error.h"
#include "platform/shown_text.h"

namespace tolvane {

namespace {

constexpr int kMaxSignificantDigits = 18;
/// Exponents beyond this are far outside any value that could survive, so
/// the exponent is not accumulated further (it cannot overflow).
constexpr int kExponentCap = 100000;
constexpr int kMinIndex = -32768;
constexpr int kMaxIndex = 32767;

bool IsBlankInside(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/// The cause of an index that cannot be converted.
std::string IndexCause(std::string_view text, std::string_view why) {
  return "reading the rotation index " + QuotedText(text) + ": " +
         std::string(why);
}

int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  }
  return value < base ? value : -1;
}

/// A number after "&": hexadecimal after H, octal after O or directly.
/// Digits run without blanks; a value fitting 16 bits unsigned is taken as
/// two's complement.
int16_t ConvertBased(std::string_view text, std::size_t pos) {
  int base = 8;
  if (pos < text.size() && (text[pos] == 'H' || text[pos] == 'h')) {
    base = 16;
    ++pos;
  } else if (pos < text.size() && (text[pos] == 'O' || text[pos] == 'o')) {
    ++pos;
  }
  uint32_t value = 0;
  for (; pos < text.size(); ++pos) {
    const int digit = DigitValue(text[pos], base);
    if (digit < 0) break;
    value = value * base + digit;
    if (value > 0xFFFF) {
      Raise(err::kOverflow, IndexCause(text, "more than 16 bits"));
    }
  }
  return static_cast<int16_t>(value > 0x7FFF ? int32_t(value) - 0x10000
                                             : int32_t(value));
}

/// 10 to the power `n` for n from 0 to 19 (the largest that fits).
uint64_t PowerOfTen(int n) {
  uint64_t power = 1;
  for (int i = 0; i < n; ++i) power *= 10;
  return power;
}

/// A decimal number: mantissa digits (at most 18 significant ones kept),
/// the decimal exponent that scales them, and how it was written.
struct Decimal {
  bool negative = false;
  uint64_t mantissa = 0;
  int significant = 0;
  int scale = 0;  ///< power of ten the mantissa is multiplied by
  bool anyDigit = false;
  bool pointOrExponent = false;
  char mark = 0;  ///< the type mark after the number, if any
};

/// The part of a number a digit stands in.
enum class NumberPart { kWhole, kFraction };

/// Takes one digit into the number, a digit of `part`.
void AddDigit(Decimal& number, int digit, NumberPart part) {
  const bool fraction = part == NumberPart::kFraction;
  number.anyDigit = true;
  if (digit == 0 && number.significant == 0) {
    // A leading zero counts for nothing; in the fraction it still moves
    // the following digits one place down.
    if (fraction) --number.scale;
    return;
  }
  if (number.significant < kMaxSignificantDigits) {
    number.mantissa = number.mantissa * 10 + digit;
    ++number.significant;
    if (fraction) --number.scale;
  } else if (!fraction) {
    ++number.scale;  // a digit past the 18th only scales the value
  }
}

/// Reads a decimal number from a position of a text on: sign, whole part,
/// fraction, exponent and type mark, with blanks inside ignored.
class DecimalReader {
 public:
  DecimalReader(std::string_view text, std::size_t pos)
      : text_(text), pos_(pos) {}

  Decimal Read() {
    Decimal number;
    SkipBlanks();
    number.negative = TakeSign();
    SkipBlanks();
    ReadDigits(number, NumberPart::kWhole);
    if (Take(".")) {
      number.pointOrExponent = true;
      SkipBlanks();
      ReadDigits(number, NumberPart::kFraction);
    }
    if (Take("EeDd")) {
      number.pointOrExponent = true;
      number.scale += ReadExponent();
    }
    if (At("%&!#")) number.mark = text_[pos_];
    return number;
  }

 private:
  static constexpr std::string_view kDigits = "0123456789";

  /// True when the character at the position is one of `chars`.
  bool At(std::string_view chars) const {
    return pos_ < text_.size() &&
           chars.find(text_[pos_]) != std::string_view::npos;
  }
  /// Steps over the character at the position when it is one of `chars`.
  bool Take(std::string_view chars) {
    if (!At(chars)) return false;
    ++pos_;
    return true;
  }
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlankInside(text_[pos_])) ++pos_;
  }
  /// Steps over a "+" or "-"; true for a "-".
  bool TakeSign() {
    const bool minus = At("-");
    Take("+-");
    return minus;
  }
  void ReadDigits(Decimal& number, NumberPart part) {
    while (At(kDigits)) {
      AddDigit(number, text_[pos_++] - '0', part);
      SkipBlanks();
    }
  }
  /// The exponent after its letter, with its sign.
  int ReadExponent() {
    SkipBlanks();
    const bool negative = TakeSign();
    SkipBlanks();
    int exponent = 0;
    while (At(kDigits)) {
      if (exponent < kExponentCap)
        exponent = exponent * 10 + (text_[pos_] - '0');
      ++pos_;
      SkipBlanks();
    }
    return negative ? -exponent : exponent;
  }

  std::string_view text_;
  std::size_t pos_;
};

/// True when the magnitude mantissa * 10^scale exceeds `limit`.
bool MagnitudeAbove(const Decimal& number, uint64_t limit) {
  if (number.mantissa == 0) return false;
  if (number.scale < 0) {
    return number.scale > -20 &&
           number.mantissa / PowerOfTen(-number.scale) > limit;
  }
  // The value stays at most `limit` (below 2^32) before each step.
  uint64_t value = number.mantissa;
  if (value > limit) return true;
  for (int i = 0; i < number.scale; ++i) {
    value *= 10;
    if (value > limit) return true;
  }
  return value > limit;
}

/// The magnitude rounded to the nearest whole number, an exact half to the
/// even one; `limit` + 1 stands for anything larger than `limit`.
uint64_t RoundedMagnitude(const Decimal& number, uint64_t limit) {
  if (number.mantissa == 0) return 0;
  if (number.scale >= 0) {
    return MagnitudeAbove(number, limit)
               ? limit + 1
               : number.mantissa * PowerOfTen(number.scale);
  }
  // Below 10^-19 the largest mantissa (under 10^18) is under 0.1.
  if (number.scale < -19) return 0;
  const uint64_t divisor = PowerOfTen(-number.scale);
  uint64_t whole = number.mantissa / divisor;
  const uint64_t rest = number.mantissa % divisor;
  const uint64_t toNext = divisor - rest;
  if (rest > toNext || (rest == toNext && whole % 2 == 1)) ++whole;
  return whole > limit ? limit + 1 : whole;
}

}  // namespace

int16_t ConvertIndex(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n')) {
    ++pos;
  }
  if (pos < text.size() && text[pos] == '&') return ConvertBased(text, pos + 1);

  const Decimal number = DecimalReader(text, pos).Read();
  if (!number.anyDigit) return 0;

  // Too large for a double: overflow; too small: simply 0 below.
  if (number.mantissa != 0 && number.scale > 0) {
    const long double value =
        static_cast<long double>(number.mantissa) *
        std::pow(10.0L, static_cast<long double>(number.scale));
    if (!(value <= static_cast<long double>(DBL_MAX))) {
      Raise(err::kOverflow, IndexCause(text, "too large for a number"));
    }
  }

  // A type mark the value does not fit.
  if (number.mark == '%' &&
      (number.pointOrExponent ||
       MagnitudeAbove(number, number.negative ? 32768 : 32767))) {
    Raise(err::kTypeMismatch,
          IndexCause(text, "the value does not fit its type mark %"));
  }
  if (number.mark == '&' &&
      (number.pointOrExponent ||
       MagnitudeAbove(number, number.negative ? 2147483648u : 2147483647u))) {
    Raise(err::kTypeMismatch,
          IndexCause(text, "the value does not fit its type mark &"));
  }

  const uint64_t limit = number.negative ? -int64_t(kMinIndex) : kMaxIndex;
  const uint64_t magnitude = RoundedMagnitude(number, limit);
  if (magnitude > limit) {
    Raise(err::kOverflow, IndexCause(text, "outside -32768 to 32767"));
  }
  return static_cast<int16_t>(number.negative ? -int64_t(magnitude)
                                              : int64_t(magnitude));
}

std::string DecimalText(int value) { return std::to_string(value); }

}  // namespace tolvane
