// SPDX-License-Identifier: MIT
#include "catalogue/sort_catalogue.h"

#include <endian.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "catalogue/scan_directory.h"
#include "platform/run_time_error.h"
#include "program/file_names.h"

namespace tolvane {

namespace {

static_assert(sizeof(CatalogueSlot) == 12);

/// Bytes 1 to 8 and 9 to 12 of a slot as unsigned big-endian numbers: two
/// numbers compare as the bytes they hold do, byte by byte and unsigned.
std::uint64_t Head(const CatalogueSlot& slot) {
  std::uint64_t value;
  std::memcpy(&value, slot.data(), sizeof value);
  return be64toh(value);
}

std::uint32_t Tail(const CatalogueSlot& slot) {
  std::uint32_t value;
  std::memcpy(&value, slot.data() + 8, sizeof value);
  return be32toh(value);
}

/// Byte by byte from the first, each byte unsigned; in two steps instead of
/// twelve.
bool IsLess(const CatalogueSlot& left, const CatalogueSlot& right) {
  const std::uint64_t leftHead = Head(left);
  const std::uint64_t rightHead = Head(right);
  if (leftHead != rightHead) return leftHead < rightHead;
  return Tail(left) < Tail(right);
}

}  // namespace

void CheckSlotCount(int count, const std::string& hostDir) {
  if (count < 1) {
    Raise(err::kSubscriptOutOfRange, "no screen files in " + hostDir);
  }
  if (count > kMaxCatalogueSlots) {
    Raise(err::kSubscriptOutOfRange,
          std::to_string(count) + " screen files in " + hostDir +
              ", more than " + std::to_string(kMaxCatalogueSlots));
  }
}

void SizeCatalogueSlots(Program& program) {
  const int count = program.state.entryCount;
  CheckSlotCount(count, program.os.files.names.WorkingHostDir());
  CatalogueSlot blank;
  blank.fill(' ');
  try {
    program.state.catalogueSlots.assign(static_cast<std::size_t>(count), blank);
  } catch (const std::bad_alloc&) {
    Raise(err::kOutOfMemory, "making room for " + std::to_string(count) +
                                 " catalogue entries: out of memory");
  }
}

CatalogueSlot ToSlot(std::string_view text) {
  CatalogueSlot slot;
  slot.fill(' ');
  std::copy_n(text.begin(), std::min(text.size(), slot.size()), slot.begin());
  return slot;
}

bool OrderSlots(CatalogueSlot* slots, int count) {
  // A merge sort: as fast on a listing in reverse order as on one in order.
  // Equal slots hold the same 12 bytes, so the result is the one order of
  // the texts whatever the input order.
  // A listing in name order, as the program's own interpreter writes it,
  // is looked at once and left as it is.
  if (count < 2 || std::is_sorted(slots, slots + count, IsLess)) return false;
  std::stable_sort(slots, slots + count, IsLess);
  return true;
}

void SortCatalogue(Program& program) {
  ProcedureLine scope(program, line::kSortCatalogue);
  DosFiles& files = program.os.files;
  ProgramState& state = program.state;
  const int count = state.entryCount;
  // Slots 1 to entryCount must exist, as after the sizing.
  if (count < 0 ||
      state.catalogueSlots.size() < static_cast<std::size_t>(count)) {
    Raise(err::kSubscriptOutOfRange,
          "ordering the catalogue: " + std::to_string(count) + " entries but " +
              std::to_string(state.catalogueSlots.size()) + " slots");
  }
  CatalogueSlot* slots = state.catalogueSlots.data();
  const std::string name(kCatalogueFile);

  const int number = files.open.NextFreeFile();
  files.opening.OpenForReading(number, name);
  // The file holds what the scan just wrote: these entries and no more.
  const bool asScanned =
      state.catalogueHeld &&
      state.heldCatalogue.size() == static_cast<std::size_t>(count);
  if (state.catalogueHeld &&
      state.heldCatalogue.size() >= static_cast<std::size_t>(count)) {
    // The file holds what the scan just wrote: its first entryCount lines
    // are these entries.
    std::copy_n(state.heldCatalogue.begin(), count, slots);
    if (count > 0) {
      state.listingLine.assign(slots[count - 1].data(), kEntryWidth);
    }
  } else {
    // Exactly entryCount lines; a shorter file runs past its end (62).
    for (int j = 0; j < count; ++j) {
      state.listingLine = files.io.ReadLine(number);
      slots[j] = ToSlot(state.listingLine);
    }
  }
  files.open.Close(number);

  // Written back, the entries of a scan that came in order would be the
  // same bytes again: the file stays, and so does what the run holds of it.
  if (!OrderSlots(slots, count) && asScanned) return;

  // Written whole beside the old catalogue, then put in its place.
  files.opening.OpenForWriting(number, std::string(kCatalogueScratchFile));
  WriteCatalogue(program, number,
                 std::vector<CatalogueSlot>(slots, slots + count));
}

}  // namespace tolvane
