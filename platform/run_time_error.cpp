#include "platform/run_time_error.h"

#include "platform/command_runner.h"

namespace tolvane {

RunTimeError::RunTimeError(int number, int32_t line)
    : number_(number),
      line_(line),
      text_("run-time error " + std::to_string(number)) {}

bool IsRunTimeErrorNumber(int number) {
  using namespace err;
  constexpr int kNumbers[] = {kIllegalFunctionCall, kOverflow,
                              kOutOfMemory,         kSubscriptOutOfRange,
                              kTypeMismatch,        kOutOfStringSpace,
                              kFileNotFound,        kDeviceIoError,
                              kFileAlreadyExists,   kDiskFull,
                              kInputPastEndOfFile,  kBadFileName,
                              kTooManyFiles,        kDeviceUnavailable,
                              kPermissionDenied,    kDiskNotReady,
                              kDiskMediaError,      kAdvancedFeatureUnavailable,
                              kRenameAcrossDisks,   kPathFileAccessError,
                              kPathNotFound};
  for (int known : kNumbers) {
    if (known == number) return true;
  }
  return false;
}

void Raise(int number) { throw RunTimeError(number); }

void RaiseCommandFailure(int status) {
  if (status != 0 && IsRunTimeErrorNumber(status)) Raise(status);
}

}  // namespace tolvane
