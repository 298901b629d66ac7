// SPDX-License-Identifier: MIT
#include "platform/interpreter/dir_listing.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/files/dos_paths.h"
#include "platform/files/listing_columns.h"
#include "platform/shown_text.h"

namespace tolvane {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kVolumeLine = " Volume in drive C has no label";
constexpr std::string_view kDirectoryOf = " Directory of  ";
/// The largest size the 10 columns of the size field hold.
constexpr uint64_t kLargestShownSize = 9999999999ULL;

/// The size field, ten columns at `field`: `size` right-justified as
/// "%10llu" writes it, up to the largest the columns hold.
void PutSizeField(char* field, uint64_t size) {
  static_assert(listing::kSizeWidth == 10);
  uint64_t value = std::min(size, kLargestShownSize);
  char* at = field + listing::kSizeWidth;
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::memset(field, ' ', static_cast<size_t>(at - field));
}

/// A value from 0 to 99 in two columns, a single digit led by `pad`, as
/// "%02d" ('0') or "%2d" (' ') writes it.
void AppendTwoDigits(std::string& text, int value, char pad) {
  text += value < 10 ? pad : static_cast<char>('0' + value / 10);
  text += static_cast<char>('0' + value % 10);
}

/// The name, extension and size (or <DIR>) fields of an entry line.
void AppendEntryHead(std::string& text, const ListingKey& key, bool directory,
                     uint64_t size) {
  // Every field is made by hand and put in place at once: a listing may
  // have thousands of lines.
  constexpr size_t kHead = listing::kSizeColumn - 1 + listing::kSizeWidth;
  char head[kHead];
  std::memcpy(head + listing::kNameColumn - 1, key.data(), kNameFieldWidth);
  head[kNameFieldWidth] = ' ';
  std::memcpy(head + listing::kExtensionColumn - 1,
              key.data() + kNameFieldWidth, kExtensionFieldWidth);
  char* at = head + listing::kSizeColumn - 1;
  if (directory) {
    std::memcpy(at, listing::kDirectorySizeField.data(), listing::kSizeWidth);
  } else {
    PutSizeField(at, size);
  }
  text.append(head, kHead);
}

/// The date and time fields of an entry line, in local time, and its CR LF.
void AppendEntryTime(std::string& text, time_t modified) {
  struct tm local {};
  localtime_r(&modified, &local);
  const int year = local.tm_year % 100;  // negative before 1900
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  if (year < 0) {
    char field[32];
    std::snprintf(field, sizeof field, " %02d-%02d-%02d  %2d:%02d%c",
                  local.tm_mon + 1, local.tm_mday, year, hour, local.tm_min,
                  local.tm_hour < 12 ? 'a' : 'p');
    text.append(field);
  } else {
    text += ' ';
    AppendTwoDigits(text, local.tm_mon + 1, '0');
    text += '-';
    AppendTwoDigits(text, local.tm_mday, '0');
    text += '-';
    AppendTwoDigits(text, year, '0');
    text.append("  ");
    AppendTwoDigits(text, hour, ' ');
    text += ':';
    AppendTwoDigits(text, local.tm_min, '0');
    text += local.tm_hour < 12 ? 'a' : 'p';
  }
  text.append(kLineEnd);
}

}  // namespace

std::string DosDirectoryName(std::string_view hostDirectory) {
  std::string dos = "C:" + UpperDos(hostDirectory);
  std::replace(dos.begin(), dos.end(), '/', '\\');
  // The root keeps its backslash; any other directory loses a trailing one.
  if (dos.size() > 3 && dos.back() == '\\') dos.pop_back();
  if (dos == "C:") dos += '\\';
  return dos;
}

std::string ListingHeader(std::string_view dosDirectory) {
  std::string text;
  text.append(kVolumeLine).append(kLineEnd);
  text.append(kDirectoryOf).append(dosDirectory).append(kLineEnd);
  text.append(kLineEnd);
  return text;
}

std::string ListingSummary(size_t entries, uint64_t bytesFree) {
  char summary[64];
  std::snprintf(summary, sizeof summary, "%9zu File(s) %8llu bytes free",
                entries, static_cast<unsigned long long>(bytesFree));
  return std::string(summary).append(kLineEnd);
}

std::string ListingOf(const std::vector<DirectoryEntry>& entries,
                      std::string_view hostDir, uint64_t bytesFree) {
  // An entry line and its CR LF.
  constexpr size_t kLineBytes = listing::kEntryLineWidth + kLineEnd.size();
  // A directory's host name may hold what a terminal would act on; it is
  // shown as \xNN, as no DOS name holds such a byte.
  std::string text = ListingHeader(ShownText(DosDirectoryName(hostDir)));
  // Room for all of it at once: a listing of thousands of lines that grew
  // by its last line would be copied whole into twice the room.
  const std::string summary = ListingSummary(entries.size(), bytesFree);
  text.reserve(text.size() + entries.size() * kLineBytes + summary.size());
  // Files made together share their time: the fields of the last time
  // shown are copied rather than worked out in local time again.
  std::string timeFields;
  time_t timeShown = 0;
  for (const DirectoryEntry& entry : entries) {
    AppendEntryHead(text, entry.key, entry.directory, entry.size);
    if (timeFields.empty() || entry.modified != timeShown) {
      timeFields.clear();
      AppendEntryTime(timeFields, entry.modified);
      timeShown = entry.modified;
    }
    text.append(timeFields);
  }
  text.append(summary);
  return text;
}

std::string ListingText(DosFiles& files, const std::string& hostDir,
                        std::vector<UnlistedName>* unlisted) {
  const std::vector<DirectoryEntry> entries =
      files.directory.ListDirectory(hostDir, unlisted);
  return ListingOf(entries, hostDir, files.directory.BytesFree(hostDir));
}

}  // namespace tolvane
