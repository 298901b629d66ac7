// SPDX-License-Identifier: MIT
#include "platform/run_time_error.h"

#include "platform/shown_text.h"

namespace tolvane {

namespace {

// Turns run-time error numbers into messages, report lines and exceptions. One table pairs each
// number with its message; ErrorMessage searches it, and ErrorText, ErrorNotice and
// IsRunTimeErrorNumber rest on that search. An exception keeps its cause as given; ErrorNotice
// escapes a cause when it builds the line to show.
struct ErrorName {
  int number;
  std::string_view message;
};

// An empty message stands for an unknown number, so no entry may have one. The views point at
// literals, so what ErrorMessage returns stays valid for the whole run.
constexpr ErrorName kErrorNames[] = {
    {err::kIllegalFunctionCall, "Illegal function call"},
    {err::kOverflow, "Overflow"},
    {err::kOutOfMemory, "Out of memory"},
    {err::kSubscriptOutOfRange, "Subscript out of range"},
    {err::kTypeMismatch, "Type mismatch"},
    {err::kOutOfStringSpace, "Out of string space"},
    {err::kFileNotFound, "File not found"},
    {err::kDeviceIoError, "Device I/O error"},
    {err::kFileAlreadyExists, "File already exists"},
    {err::kDiskFull, "Disk full"},
    {err::kInputPastEndOfFile, "Input past end of file"},
    {err::kBadFileName, "Bad file name"},
    {err::kTooManyFiles, "Too many files"},
    {err::kDeviceUnavailable, "Device unavailable"},
    {err::kPermissionDenied, "Permission denied"},
    {err::kDiskNotReady, "Disk not ready"},
    {err::kDiskMediaError, "Disk-media error"},
    {err::kAdvancedFeatureUnavailable, "Advanced feature unavailable"},
    {err::kRenameAcrossDisks, "Rename across disks"},
    {err::kPathFileAccessError, "Path/File access error"},
    {err::kPathNotFound, "Path not found"},
};

}  // namespace

std::string_view ErrorMessage(int number) {
  for (const ErrorName& name : kErrorNames) {
    if (name.number == number) return name.message;
  }
  return {};
}

std::string ErrorText(int number) {
  std::string text = "error " + std::to_string(number);
  const std::string_view message = ErrorMessage(number);
  if (!message.empty()) {
    text += " (";
    text += message;
    text += ')';
  }
  return text;
}

std::string ErrorNotice(int number, int32_t line, std::string_view cause) {
  std::string text = ErrorText(number) + " at line " + std::to_string(line);
  if (!cause.empty()) {
    // Host names, paths and bytes of files go to a terminal shown.
    text += ": ";
    text += ShownText(cause);
  }
  return text;
}

// Members are initialised in the order the class declares them, so cause_ must stay declared
// before text_, which reads it once the parameter has been moved from.
RunTimeError::RunTimeError(int number, std::string cause, int hostError)
    : number_(number),
      hostError_(hostError),
      cause_(std::move(cause)),
      text_("run-time error " + std::to_string(number) +
            (cause_.empty() ? "" : ": " + cause_)) {}

// A separator goes in only after text already there: an empty `doing` with "/a" and "denied" gives
// "/a: denied", with no leading space.
std::string Cause(std::string_view doing, std::string_view path,
                  std::string_view reason) {
  std::string text(doing);
  if (!path.empty()) {
    if (!text.empty()) text += ' ';
    text += path;
  }
  if (!reason.empty()) {
    if (!text.empty()) text += ": ";
    text += reason;
  }
  return text;
}

bool IsRunTimeErrorNumber(int number) {
  // The table of messages is the table of numbers.
  return !ErrorMessage(number).empty();
}

// The host error stays 0 here; a caller with an errno to pass on must throw RunTimeError itself.
void Raise(int number, std::string cause) {
  throw RunTimeError(number, std::move(cause));
}

}  // namespace tolvane
