// SPDX-License-Identifier: MIT
#include "catalogue/sort_catalogue.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "catalogue/scan_directory.h"
#include "platform/run_time_error.h"
#include "program/file_names.h"

namespace tolvane {

namespace {

/// Byte by byte, each byte unsigned; memcmp compares exactly so.
bool IsLess(const CatalogueSlot& left, const CatalogueSlot& right) {
  return std::memcmp(left.data(), right.data(), left.size()) < 0;
}

}  // namespace

void SizeCatalogueSlots(Program& program) {
  const int count = program.state.entryCount;
  if (count < 1 || count > kMaxCatalogueSlots) {
    Raise(err::kSubscriptOutOfRange);
  }
  CatalogueSlot blank;
  blank.fill(' ');
  try {
    program.state.catalogueSlots.assign(static_cast<std::size_t>(count), blank);
  } catch (const std::bad_alloc&) {
    Raise(err::kOutOfMemory);
  }
}

CatalogueSlot ToSlot(std::string_view text) {
  CatalogueSlot slot;
  slot.fill(' ');
  std::copy_n(text.begin(), std::min(text.size(), slot.size()), slot.begin());
  return slot;
}

void OrderSlots(CatalogueSlot* slots, int count) {
  // Positions i and slots are counted from 1; slot n is slots[n - 1].
  auto slot = [slots](int n) -> CatalogueSlot& { return slots[n - 1]; };
  for (int i = 1; i <= count - 1; ++i) {
    if (!IsLess(slot(i + 1), slot(i))) continue;
    std::swap(slot(i), slot(i + 1));
    // The smaller text now in slot i sinks until it meets one not greater.
    for (int k = i; k > 1; --k) {
      if (!IsLess(slot(k), slot(k - 1))) break;
      std::swap(slot(k), slot(k - 1));
    }
  }
}

void SortCatalogue(Program& program) {
  ProcedureLine scope(program, line::kSortCatalogue);
  DosFiles& files = program.os.files;
  ProgramState& state = program.state;
  const int count = state.entryCount;
  // Slots 1 to entryCount must exist, as after the sizing.
  if (count < 0 ||
      state.catalogueSlots.size() < static_cast<std::size_t>(count)) {
    Raise(err::kSubscriptOutOfRange);
  }
  CatalogueSlot* slots = state.catalogueSlots.data();
  const std::string name(kCatalogueFile);

  const int number = files.NextFreeFile();
  files.OpenForReading(number, name);
  // Exactly entryCount lines; a shorter file runs past its end (62).
  for (int j = 0; j < count; ++j) {
    state.listingLine = files.ReadLine(number);
    slots[j] = ToSlot(state.listingLine);
  }
  files.Close(number);

  OrderSlots(slots, count);

  // Written whole beside the old catalogue, then put in its place.
  const std::string scratch(kCatalogueScratchFile);
  files.OpenForWriting(number, scratch);
  for (int j = 0; j < count; ++j) {
    files.WriteLine(number, std::string_view(slots[j].data(), slots[j].size()));
  }
  files.FlushToDisk(number);
  files.Close(number);
  files.Replace(scratch, name);
}

}  // namespace tolvane
