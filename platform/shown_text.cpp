// SPDX-License-Identifier: MIT
#include "platform/shown_text.h"

#include <cstdint>

namespace tolvane {

namespace {

/// The length of the well-formed UTF-8 sequence that starts `bytes` at
/// `at` (shortest form, no surrogate, at most U+10FFFF), or 0 when none
/// does.
std::size_t SequenceLength(std::string_view bytes, std::size_t at) {
  const auto byte = [&bytes](std::size_t i) {
    return static_cast<uint8_t>(bytes[i]);
  };
  const uint8_t lead = byte(at);
  std::size_t length = 0;
  uint8_t low = 0x80;  // the range of the byte after the lead
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  // U+0080 to U+009F are the C1 controls in UTF-8.
  if (lead == 0xC2 && byte(at + 1) <= 0x9F) return 0;
  return length;
}

void AppendEscaped(std::string& shown, uint8_t byte) {
  constexpr char kHex[] = "0123456789ABCDEF";
  shown += "\\x";
  shown += kHex[byte >> 4];
  shown += kHex[byte & 0xF];
}

/// Shows the bytes of `bytes` up to `end` (or up to the first sequence
/// that would pass it) into `shown`; the place reached.
std::size_t ShowInto(std::string& shown, std::string_view bytes,
                     std::size_t end) {
  std::size_t at = 0;
  while (at < end) {
    const auto byte = static_cast<uint8_t>(bytes[at]);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += static_cast<char>(byte);
      ++at;
      continue;
    }
    const std::size_t length = byte >= 0x80 ? SequenceLength(bytes, at) : 0;
    if (length == 0) {
      AppendEscaped(shown, byte);
      ++at;
    } else if (at + length <= end) {
      shown.append(bytes.substr(at, length));
      at += length;
    } else {
      break;  // a sequence is never cut in two
    }
  }
  return at;
}

}  // namespace

std::string ShownText(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  ShowInto(shown, bytes, bytes.size());
  return shown;
}

std::string QuotedText(std::string_view value, std::size_t limit) {
  std::string quoted = "\"";
  const std::size_t end = value.size() > limit ? limit : value.size();
  const std::size_t reached = ShowInto(quoted, value, end);
  quoted += '"';
  if (reached < value.size()) {
    quoted.insert(quoted.size() - 1, "...");
    quoted += " (" + std::to_string(value.size()) + " bytes)";
  }
  return quoted;
}

}  // namespace tolvane
