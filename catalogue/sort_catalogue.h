// SPDX-License-Identifier: MIT
// Putting the catalogue in name order.
#pragma once

#include <string>
#include <string_view>

#include "program/program.h"

namespace tolvane {

/// The most slots one 65,536-byte block holds.
constexpr int kMaxCatalogueSlots = 5461;

/// Raises 9 when `count` entries of the working directory `hostDir` are
/// more or fewer than the slots can hold (below 1, above 5461).
void CheckSlotCount(int count, const std::string& hostDir);

/// Gives catalogueSlots slots 1 to entryCount: 9 when entryCount is below 1
/// or above 5461, 7 when the memory cannot be had. A step of the run
/// sequence: it sets no line number of its own.
void SizeCatalogueSlots(Program& program);

/// A text as a slot holds it: its first 12 bytes, or padded with blanks.
CatalogueSlot ToSlot(std::string_view text);

/// Orders slots 1 to count in place in ascending byte order, comparing bytes
/// as unsigned values; equal slots keep their relative order. Returns
/// whether any slot moved.
bool OrderSlots(CatalogueSlot* slots, int count);

/// Loads the catalogue file into the slots, orders them, writes them back.
/// A catalogue the scan of this run wrote, already in order, holds the
/// very bytes the write would give, and is left as it stands.
void SortCatalogue(Program& program);

}  // namespace tolvane
