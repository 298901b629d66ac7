#include "platform/run_time_error.h"

namespace tolvane {

RunTimeError::RunTimeError(int number, int32_t line)
    : number_(number),
      line_(line),
      text_("run-time error " + std::to_string(number)) {}

void Raise(int number) { throw RunTimeError(number); }

}  // namespace tolvane
