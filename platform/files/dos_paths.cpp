// SPDX-License-Identifier: MIT
#include "platform/files/dos_paths.h"

#include <string>
#include <vector>

#include "platform/run_time_error.h"

namespace tolvane {

namespace {

constexpr char kDrive = 'C';

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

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

char DriveOf(std::string_view name) {
  if (name.size() < 2 || name[1] != ':') return 0;
  return UpperDosChar(name[0]);
}

namespace {

/// Raises 68 for a drive other than C: and 64 for a forbidden character;
/// gives `name` without its drive prefix.
std::string_view WithoutDrive(std::string_view name) {
  if (const char drive = DriveOf(name); drive != 0) {
    if (drive != kDrive) {
      Raise(err::kDeviceUnavailable,
            "naming " + std::string(name) + ": drive " + std::string(1, drive) +
                ": is not available (drive C: is the host root)");
    }
    name.remove_prefix(2);
  }
  for (char c : name) {
    if (IsForbiddenInName(c)) {
      Raise(err::kBadFileName, "naming " + std::string(name) +
                                   ": no file name may hold " +
                                   (static_cast<unsigned char>(c) < 0x20
                                        ? "a control character"
                                        : "'" + std::string(1, c) + "'"));
    }
  }
  return name;
}

/// Adds the components of `relative` to `path`, following "." and "..";
/// `name` is the name as passed, for the cause of a failure.
void AddComponents(std::string_view relative, std::string_view name,
                   DosPath& path) {
  for (std::string piece : Split(relative, IsSeparator)) {
    // A dot at the end ends the name: "SCREEN." is SCREEN.
    if (piece != "." && piece != "..") {
      while (!piece.empty() && piece.back() == '.') piece.pop_back();
    }
    if (piece.empty() || piece.find(' ') != std::string::npos) {
      Raise(err::kBadFileName, "naming " + std::string(name) +
                                   ": a part of the path is empty or holds "
                                   "a blank");
    }
    if (piece == ".") continue;
    if (piece == "..") {
      if (path.parts.empty()) {
        Raise(err::kPathNotFound,
              "naming " + std::string(name) + ": \"..\" above the root");
      }
      path.parts.pop_back();
      if (path.knownHost.size() > path.parts.size()) path.knownHost.pop_back();
      continue;
    }
    path.parts.push_back(UpperDos(piece));
  }
}

}  // namespace

DosPath ParseDosPath(std::string_view name, const std::string& hostWorkingDir) {
  // Blanks at the end of a name are dropped, as DOS does.
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string_view rest = WithoutDrive(name);

  DosPath path;
  const bool absolute = !rest.empty() && IsSeparator(rest.front());
  if (absolute) {
    rest.remove_prefix(1);
  } else {
    // The limit applies to the name as the program passes it: an absolute
    // path as a whole (below), a relative name on its own, however deep the
    // current directory lies on the host.
    if (rest.size() > kMaxFullPathLength) {
      Raise(err::kBadFileName,
            "naming " + std::string(name) + ": the name is longer than " +
                std::to_string(kMaxFullPathLength) + " characters");
    }
    // The current directory as the host spells it; its characters are the
    // host's business and are not checked.
    for (const std::string& piece :
         Split(hostWorkingDir, [](char c) { return c == '/'; })) {
      if (piece.empty() || piece == ".") continue;
      path.parts.push_back(UpperDos(piece));
      path.knownHost.push_back(piece);
    }
  }
  AddComponents(rest, name, path);

  path.full = std::string(1, kDrive) + ":\\";
  for (size_t i = 0; i < path.parts.size(); ++i) {
    if (i > 0) path.full += '\\';
    path.full += path.parts[i];
  }
  if (absolute && path.full.size() > kMaxFullPathLength) {
    Raise(err::kBadFileName,
          "naming " + path.full + ": the full path is longer than " +
              std::to_string(kMaxFullPathLength) + " characters");
  }
  return path;
}

}  // namespace tolvane
