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

/// An error number with its message, as the reports that are no error
/// line name it: "error 76 (Path not found)"; the number alone for one
/// the program never raises.
std::string ErrorText(int number);

/// The line that tells of an error report once the screen is gone:
/// "error 76 (Path not found) at line 20", followed by ": " and `cause`
/// when there is one, shown as ShownText shows it.
std::string ErrorNotice(int number, int32_t line, std::string_view cause = {});

/// A failed operation, raised with its error number wherever it fails, and
/// its cause in plain words: what was being done, the host path, the host's
/// own reason ("replacing /srv/bbs/welcome.ans: Permission denied"). The run
/// sequence, which knows which procedure was running, adds the line number
/// when it reports the error.
class RunTimeError : public std::exception {
 public:
  /// `hostError`: the host's errno that caused it, 0 when none did.
  explicit RunTimeError(int number, std::string cause = {}, int hostError = 0);

  int number() const { return number_; }
  /// The host's errno behind the error, 0 when none: what recovery asks
  /// for, since one DOS number stands for several host causes.
  int hostError() const { return hostError_; }
  const std::string& cause() const { return cause_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  int number_;
  int hostError_;
  std::string cause_;
  std::string text_;
};

/// "doing path: reason", leaving out what is empty: the cause of a failure.
std::string Cause(std::string_view doing, std::string_view path,
                  std::string_view reason = {});

/// True for the numbers above: the run-time errors this program knows.
bool IsRunTimeErrorNumber(int number);

/// Raises run-time error `number` from wherever the failing operation is,
/// with its cause in plain words.
[[noreturn]] void Raise(int number, std::string cause);

}  // namespace tolvane
