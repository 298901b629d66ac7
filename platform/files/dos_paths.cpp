// SPDX-License-Identifier: MIT
#include "platform/files/dos_paths.h"

#include "platform/run_time_error.h"

namespace tolvane {

namespace {

constexpr char kDrive = 'C';
constexpr std::string_view kForbidden = "\"+,:;<=>[]|*?";

}  // namespace

bool IsForbiddenInName(char c) {
  return static_cast<unsigned char>(c) < 0x20 ||
         kForbidden.find(c) != std::string_view::npos;
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::vector<std::string> Split(std::string_view text,
                               bool (*isSeparator)(char)) {
  std::vector<std::string> pieces(1);
  for (char c : text) {
    if (isSeparator(c)) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

}  // namespace

std::string UpperDos(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

std::string LowerDos(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

char DriveOf(std::string_view name) {
  if (name.size() < 2 || name[1] != ':') return 0;
  return IsLetter(name[0]) ? UpperDos(name.substr(0, 1))[0] : name[0];
}

DosPath ParseDosPath(std::string_view name, const std::string& hostWorkingDir) {
  // Blanks at the end of a name are dropped, as DOS does.
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);

  if (const char drive = DriveOf(name); drive != 0) {
    if (drive != kDrive) Raise(err::kDeviceUnavailable);
    name.remove_prefix(2);
  }
  for (char c : name) {
    if (IsForbiddenInName(c)) Raise(err::kBadFileName);
  }

  DosPath path;
  const bool absolute = !name.empty() && IsSeparator(name.front());
  // The limit applies to the name as the program passes it: an absolute
  // path as a whole (below), a relative name on its own, however deep the
  // current directory lies on the host.
  if (!absolute && name.size() > kMaxFullPathLength) Raise(err::kBadFileName);
  if (!absolute) {
    // The current directory as the host spells it; its characters are the
    // host's business and are not checked.
    for (const std::string& piece :
         Split(hostWorkingDir, [](char c) { return c == '/'; })) {
      if (piece.empty() || piece == ".") continue;
      path.parts.push_back(UpperDos(piece));
      path.knownHost.push_back(piece);
    }
  } else {
    name.remove_prefix(1);
  }

  for (std::string piece : Split(name, IsSeparator)) {
    // A dot at the end ends the name: "SCREEN." is SCREEN.
    if (piece != "." && piece != "..") {
      while (!piece.empty() && piece.back() == '.') piece.pop_back();
    }
    if (piece.empty() || piece.find(' ') != std::string::npos) {
      Raise(err::kBadFileName);
    }
    if (piece == ".") continue;
    if (piece == "..") {
      if (path.parts.empty()) Raise(err::kPathNotFound);
      path.parts.pop_back();
      if (path.knownHost.size() > path.parts.size()) path.knownHost.pop_back();
      continue;
    }
    path.parts.push_back(UpperDos(piece));
  }

  path.full = std::string(1, kDrive) + ":\\";
  for (size_t i = 0; i < path.parts.size(); ++i) {
    if (i > 0) path.full += '\\';
    path.full += path.parts[i];
  }
  if (absolute && path.full.size() > kMaxFullPathLength) {
    Raise(err::kBadFileName);
  }
  return path;
}

}  // namespace tolvane
