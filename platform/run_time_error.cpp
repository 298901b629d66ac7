// SPDX-License-Identifier: MIT
#include "platform/run_time_error.h"

#include "platform/command_runner.h"

namespace tolvane {

namespace {

struct ErrorName {
  int number;
  std::string_view message;
};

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

std::string ErrorNotice(int number, int32_t line) {
  std::string text = "error " + std::to_string(number);
  const std::string_view message = ErrorMessage(number);
  if (!message.empty()) {
    text += " (";
    text += message;
    text += ')';
  }
  return text + " at line " + std::to_string(line);
}

RunTimeError::RunTimeError(int number)
    : number_(number), text_("run-time error " + std::to_string(number)) {}

bool IsRunTimeErrorNumber(int number) {
  // The table of messages is the table of numbers.
  return !ErrorMessage(number).empty();
}

void Raise(int number) { throw RunTimeError(number); }

void CheckCommandLength(const std::string& command) {
  if (command.size() > kMaxCommandLength) Raise(err::kIllegalFunctionCall);
}

void RaiseCommandFailure(int status) {
  if (status != 0 && IsRunTimeErrorNumber(status)) Raise(status);
}

}  // namespace tolvane
