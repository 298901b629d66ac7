// SPDX-License-Identifier: MIT
#include "platform/files/held_lines.h"

#include <cstring>

namespace tolvane {

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr char kCr = '\r';
constexpr char kLf = '\n';

}  // namespace

HeldLines::HeldLines(std::string_view bytes)
    : data_(bytes.substr(0, bytes.find(kCtrlZ))) {}

std::string_view HeldLines::Next(std::string& spelled) {
  const char* begin = data_.data() + at_;
  const char* end = data_.data() + data_.size();
  const void* cr = std::memchr(begin, kCr, static_cast<size_t>(end - begin));
  const char* stop = cr == nullptr ? end : static_cast<const char*>(cr);
  const size_t length = static_cast<size_t>(stop - begin);
  // Most lines hold no LF and no NUL: the line is the bytes up to the CR.
  if (std::memchr(begin, kLf, length) == nullptr &&
      std::memchr(begin, '\0', length) == nullptr) {
    at_ += length;
    if (at_ < data_.size()) ++at_;  // the CR
    if (at_ < data_.size() && data_[at_] == kLf) ++at_;
    return {begin, length};
  }
  spelled.clear();
  while (at_ < data_.size()) {
    const char c = data_[at_++];
    if (c == kCr) {
      if (at_ < data_.size() && data_[at_] == kLf) ++at_;
      break;
    }
    if (c == kLf) {
      // A LF that follows no CR ends nothing; a CR right after it neither.
      spelled += kLf;
      if (at_ < data_.size() && data_[at_] == kCr) spelled += data_[at_++];
      continue;
    }
    if (c != '\0') spelled += c;
  }
  return spelled;
}

}  // namespace tolvane
