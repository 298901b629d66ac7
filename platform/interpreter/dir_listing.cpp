#include "platform/interpreter/dir_listing.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "platform/files/dos_paths.h"

namespace tolvane {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kVolumeLine = " Volume in drive C has no label";
constexpr std::string_view kDirectoryOf = " Directory of  ";
constexpr std::string_view kOtherNameCharacters = "!#$%&'()-@^_`{}~";
constexpr size_t kNameWidth = 8;
constexpr size_t kExtensionWidth = 3;
/// The largest size the 10 columns of the size field hold.
constexpr uint64_t kLargestShownSize = 9999999999ULL;

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') ||
         kOtherNameCharacters.find(c) != std::string_view::npos;
}

std::optional<std::string> UpperNamePart(std::string_view part, size_t limit) {
  if (part.empty() || part.size() > limit) return std::nullopt;
  for (char c : part) {
    if (!IsNameCharacter(c)) return std::nullopt;
  }
  return UpperDos(part);
}

std::string Padded(const std::string& text, size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

}  // namespace

std::optional<ShortName> ShortNameOf(std::string_view hostName) {
  const size_t dot = hostName.find('.');
  const auto name = UpperNamePart(hostName.substr(0, dot), kNameWidth);
  if (!name) return std::nullopt;
  if (dot == std::string_view::npos) return ShortName{*name, ""};
  // A second dot fails here, since a dot is no name character.
  const auto extension =
      UpperNamePart(hostName.substr(dot + 1), kExtensionWidth);
  if (!extension) return std::nullopt;
  return ShortName{*name, *extension};
}

std::string ListingLine(const ListingEntry& entry) {
  std::string line = Padded(entry.name.name, kNameWidth) + " " +
                     Padded(entry.name.extension, kExtensionWidth);
  char field[32];
  if (entry.directory) {
    line += " <DIR>    ";
  } else {
    const uint64_t size =
        entry.size > kLargestShownSize ? kLargestShownSize : entry.size;
    std::snprintf(field, sizeof field, "%10llu",
                  static_cast<unsigned long long>(size));
    line += field;
  }
  struct tm local {};
  localtime_r(&entry.modified, &local);
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  std::snprintf(field, sizeof field, " %02d-%02d-%02d  %2d:%02d%c",
                local.tm_mon + 1, local.tm_mday, local.tm_year % 100, hour,
                local.tm_min, local.tm_hour < 12 ? 'a' : 'p');
  line += field;
  return line;
}

std::string DosDirectoryName(std::string_view hostDirectory) {
  std::string dos = "C:" + UpperDos(hostDirectory);
  std::replace(dos.begin(), dos.end(), '/', '\\');
  // The root keeps its backslash; any other directory loses a trailing one.
  if (dos.size() > 3 && dos.back() == '\\') dos.pop_back();
  if (dos == "C:") dos += '\\';
  return dos;
}

std::string ListingText(std::string_view dosDirectory,
                        const std::vector<ListingEntry>& entries,
                        uint64_t bytesFree) {
  std::string text;
  text.append(kVolumeLine).append(kLineEnd);
  text.append(kDirectoryOf).append(dosDirectory).append(kLineEnd);
  text.append(kLineEnd);
  for (const ListingEntry& entry : entries) {
    text.append(ListingLine(entry)).append(kLineEnd);
  }
  char summary[64];
  std::snprintf(summary, sizeof summary, "%9zu File(s) %8llu bytes free",
                entries.size(), static_cast<unsigned long long>(bytesFree));
  text.append(summary).append(kLineEnd);
  return text;
}

}  // namespace tolvane
