// SPDX-License-Identifier: MIT
#include "platform/files/line_rule.h"

#include <algorithm>
#include <cstring>

namespace tolvane {

namespace {

bool IsLineByte(char c) {
  return c == kCr || c == kLf || c == '\0' || c == kCtrlZ;
}

}  // namespace

size_t LineCut::Take(std::string_view bytes, std::string& line) {
  size_t at = 0;
  while (at < bytes.size() && state_ != State::kEnded) {
    const char c = bytes[at];
    if (c == kCtrlZ) break;
    if (state_ == State::kAfterCr) {
      if (c == kLf) ++at;
      state_ = State::kEnded;
      break;
    }
    if (state_ == State::kAfterLf) {
      state_ = State::kText;
      if (c == kCr) {
        line += kCr;
        ++at;
        continue;
      }
    }
    // A run of bytes that mean nothing special is taken in one go.
    const auto stop =
        std::find_if(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.end(), IsLineByte);
    const size_t run = static_cast<size_t>(stop - bytes.begin()) - at;
    if (run > 0) {
      line.append(bytes.substr(at, run));
      at += run;
      continue;
    }
    ++at;
    if (c == kCr) {
      state_ = State::kAfterCr;
    } else if (c == kLf) {
      line += kLf;
      state_ = State::kAfterLf;
    }
    // A NUL is dropped.
  }
  return at;
}

std::string_view DataBeforeCtrlZ(std::string_view bytes) {
  return bytes.substr(0, bytes.find(kCtrlZ));
}

bool CutsAtEachCr(std::string_view data) {
  if (data.find('\0') != std::string_view::npos) return false;
  for (std::size_t lf = data.find(kLf); lf != std::string_view::npos;
       lf = data.find(kLf, lf + 1)) {
    if (lf == 0 || data[lf - 1] != kCr) return false;
  }
  return true;
}

std::string_view CutAtCr(std::string_view data, size_t* at) {
  // Without a LF of its own no CR is text: each one ends a line.
  const std::size_t cr = data.find(kCr, *at);
  const std::size_t end = cr == std::string_view::npos ? data.size() : cr;
  const std::string_view line = data.substr(*at, end - *at);
  *at = end == data.size() ? end : end + 1;
  if (*at < data.size() && data[*at] == kLf) ++*at;
  return line;
}

bool ReadsBackWhole(std::string_view bytes) {
  // A short text byte by byte; a long one (a whole catalogue) byte value by
  // byte value, each searched for over all of it at once.
  constexpr std::size_t kSearchedFrom = 64;
  if (bytes.size() < kSearchedFrom) {
    return std::none_of(bytes.begin(), bytes.end(), IsLineByte);
  }
  for (const char c : {kCr, kLf, '\0', kCtrlZ}) {
    if (std::memchr(bytes.data(), c, bytes.size()) != nullptr) return false;
  }
  return true;
}

}  // namespace tolvane
