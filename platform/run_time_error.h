// SPDX-License-Identifier: MIT
// The one way anything in Tolvane fails: a run-time error carrying the DOS
// error number. The run keeps the line number of the procedure that was
// running; the error report puts the two together.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace tolvane {

/// Run-time error numbers the program can raise, named by their messages.
namespace err {
constexpr int kIllegalFunctionCall = 5;
constexpr int kOverflow = 6;
constexpr int kOutOfMemory = 7;
constexpr int kSubscriptOutOfRange = 9;
constexpr int kTypeMismatch = 13;
constexpr int kOutOfStringSpace = 14;
constexpr int kFileNotFound = 53;
constexpr int kDeviceIoError = 57;
constexpr int kFileAlreadyExists = 58;
constexpr int kDiskFull = 61;
constexpr int kInputPastEndOfFile = 62;
constexpr int kBadFileName = 64;
constexpr int kTooManyFiles = 67;
constexpr int kDeviceUnavailable = 68;
constexpr int kPermissionDenied = 70;
constexpr int kDiskNotReady = 71;
constexpr int kDiskMediaError = 72;
constexpr int kAdvancedFeatureUnavailable = 73;
constexpr int kRenameAcrossDisks = 74;
constexpr int kPathFileAccessError = 75;
constexpr int kPathNotFound = 76;
}  // namespace err

/// The message of a run-time error number ("Path not found"); empty for a
/// number the program never raises.
std::string_view ErrorMessage(int number);

/// The line that tells of an error report once the screen is gone:
/// "error 76 (Path not found) at line 20".
std::string ErrorNotice(int number, int32_t line);

/// A failed operation, raised with its error number wherever it fails. The
/// run sequence, which knows which procedure was running, adds the line
/// number when it reports the error.
class RunTimeError : public std::exception {
 public:
  explicit RunTimeError(int number);

  int number() const { return number_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  int number_;
  std::string text_;
};

/// True for the numbers above: the run-time errors this program knows.
bool IsRunTimeErrorNumber(int number);

/// Raises run-time error `number` from wherever the failing operation is.
[[noreturn]] void Raise(int number);

}  // namespace tolvane
