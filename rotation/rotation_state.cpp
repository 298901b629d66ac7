// SPDX-License-Identifier: MIT
#include "rotation/rotation_state.h"

#include <sys/stat.h>

#include <optional>

#include "platform/run_time_error.h"
#include "program/file_names.h"

namespace tolvane {

namespace {

/// Opens `name` for reading as file `number`, lets `read` read it, and
/// closes it again whatever happens.
template <typename Read>
auto WhileOpen(DosFiles& files, const std::string& name, Read read) {
  const int number = files.open.NextFreeFile();
  // The open stands outside the try, so when it raises, no Close is called for a number that was
  // not opened.
  files.opening.OpenForReading(number, name);
  try {
    auto result = read(number);
    files.open.Close(number);
    return result;
  } catch (...) {
    files.open.Close(number);
    throw;
  }
}

}  // namespace

RotationState ReadRotationState(DosFiles& files) {
  RotationState state;
  const std::optional<struct stat> status =
      files.names.Status(std::string(kRotationStateFile));
  if (!status) return state;
  // A directory may not pass as an empty file, whatever size it reports: it goes on to the read,
  // whose failure the caller sees.
  if (S_ISREG(status->st_mode) && status->st_size == 0) {
    state.held = RotationState::Held::kEmpty;
    return state;
  }
  state.item = ReadStoredItem(files);
  state.held = RotationState::Held::kItem;
  return state;
}

std::string ReadStoredItem(DosFiles& files) {
  return WhileOpen(files, std::string(kRotationStateFile),
                   [&files](int number) { return files.io.ReadItem(number); });
}

std::string CatalogueEntryAt(DosFiles& files, int16_t index,
                             CatalogueReader reader,
                             const std::vector<CatalogueSlot>* held) {
  const bool run = reader == CatalogueReader::kRun;
  // The run goes on with index 0, so a missing catalogue raises 53 for it; with one present the
  // loop below makes no pass and gives "".
  if (index < 1 && !run) return "";
  return WhileOpen(files, std::string(kCatalogueFile),
                   [&files, index, run, held](int number) {
                     // Index 0 must not get through, as it would look up element -1. Index 3 with
                     // one held entry falls through to the file.
                     if (held != nullptr && index >= 1 &&
                         static_cast<size_t>(index) <= held->size()) {
                       const CatalogueSlot& entry = (*held)[index - 1];
                       return std::string(entry.data(), entry.size());
                     }
                     std::string line;
                     // An int counter can step past 32767, the largest index, where an int16_t
                     // could not.
                     for (int i = 1; i <= index; ++i) {
                       // For the run the end is not tested here, so ReadLine itself raises 62.
                       if (!run && files.io.AtEnd(number)) return std::string();
                       line = files.io.ReadLine(number);
                     }
                     return line;
                   });
}

bool SaysNothing(int number) {
  return number == err::kFileNotFound || number == err::kInputPastEndOfFile ||
         number == err::kOverflow || number == err::kTypeMismatch ||
         number == err::kBadFileName;
}

}  // namespace tolvane
