// SPDX-License-Identifier: MIT
#include "rotation/rotation_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fakes/fake_platform.h"
#include "platform/run_time_error.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

// The rows fix how an item is cut out of the bytes: a CR LF ends it, quotes around it are dropped,
// and a line feed alone does not end it but vanishes, so "3\n5" reads as "35".
TEST(RotationState, TheFirstItemIsReadAsARunReadsIt) {
  const struct {
    const char* bytes;  // nullptr: no tl.dat
    RotationState::Held held;
    const char* item;
  } kCases[] = {
      {nullptr, RotationState::Held::kNothing, ""},
      {"", RotationState::Held::kEmpty, ""},
      {"2\r\n4\r\n", RotationState::Held::kItem, "2"},
      {"\"4\"\r\n", RotationState::Held::kItem, "4"},
      {"3\n5\r\n", RotationState::Held::kItem, "35"},
  };
  for (const auto& c : kCases) {
    FakePlatform fp;
    // A null pointer leaves the file out while "" writes one of no bytes; the two must give
    // kNothing and kEmpty, though the item is "" for both.
    if (c.bytes != nullptr) fp.WriteFile("tl.dat", c.bytes);
    const RotationState state = ReadRotationState(fp.files);
    EXPECT_EQ(state.held, c.held) << c.item;
    EXPECT_EQ(state.item, c.item);
    // File numbers are handed out from 1, so getting 1 again shows that the read gave its number
    // back.
    EXPECT_EQ(fp.files.open.NextFreeFile(), 1) << "a file was left open";
    EXPECT_EQ(fp.Exists("tl.dat"), c.bytes != nullptr) << "changed tl.dat";
  }
}

TEST(RotationState, ABadStateFileRaisesWhatTheRunRaises) {
  FakePlatform fp;
  fp.WriteFile("tl.dat", "   ");
  // The number matters here and not just the type, so the error is caught by hand. ADD_FAILURE
  // records a failure without throwing, so the checks after the handler still run.
  try {
    ReadRotationState(fp.files);
    ADD_FAILURE() << "nothing raised";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.number(), err::kInputPastEndOfFile);
  }
  EXPECT_EQ(fp.files.open.NextFreeFile(), 1) << "a file was left open";
  // The file has to go first, since a directory cannot take a name that a file still holds.
  std::filesystem::remove(fp.Path("tl.dat"));
  std::filesystem::create_directory(fp.Path("tl.dat"));
  // A directory is not a regular file, so ReadRotationState does not take it for an empty state
  // but tries to open it.
  EXPECT_THROW(ReadRotationState(fp.files), RunTimeError);
}

TEST(RotationState, TheCatalogueEntryAtAnIndex) {
  FakePlatform fp;
  // This comes before the catalogue is written: index 1 needs the file, so its absence raises.
  EXPECT_THROW(CatalogueEntryAt(fp.files, 1), RunTimeError);
  fp.WriteFile("tolvane.dat", "A        ANS\r\nB        ANS\r\n");
  EXPECT_EQ(CatalogueEntryAt(fp.files, 0), "");
  EXPECT_EQ(CatalogueEntryAt(fp.files, -3), "");
  EXPECT_EQ(CatalogueEntryAt(fp.files, 1), "A        ANS");
  EXPECT_EQ(CatalogueEntryAt(fp.files, 2), "B        ANS");
  // There are two lines, so the third pass of the reading loop finds the end of the file and gives
  // "" for the default reader, kLooking.
  EXPECT_EQ(CatalogueEntryAt(fp.files, 3), "");
  EXPECT_EQ(fp.files.open.NextFreeFile(), 1) << "a file was left open";
}

// The run reads the entry it installs through the same function: it opens
// the catalogue whatever the index, a line past the end is 62, and the
// entries the ordering has just written are taken as the file holds them.
TEST(RotationState, TheRunsReadOfTheCatalogueEntry) {
  // The held entry is C where the file has A in its first line, so the text that comes back tells
  // which of the two was used.
  const std::vector<CatalogueSlot> held = {
      {'C', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'A', 'N', 'S'}};
  using enum CatalogueReader;
  const struct {
    int16_t index;
    CatalogueReader reader;
    bool catalogue;  ///< a catalogue of A.ANS and B.ANS, else none
    const std::vector<CatalogueSlot>* held;
    const char* line;
    int error;  ///< what is raised, 0 for nothing
  } kCases[] = {
      {1, kLooking, true, nullptr, "A        ANS", 0},
      {1, kRun, true, nullptr, "A        ANS", 0},
      {2, kRun, true, nullptr, "B        ANS", 0},
      {3, kLooking, true, nullptr, "", 0},
      {3, kRun, true, nullptr, "", err::kInputPastEndOfFile},
      {0, kLooking, false, nullptr, "", 0},
      {0, kRun, false, nullptr, "", err::kFileNotFound},
      {0, kRun, true, nullptr, "", 0},
      {1, kRun, false, nullptr, "", err::kFileNotFound},
      {1, kRun, true, &held, "C        ANS", 0},
      {2, kRun, true, &held, "B        ANS", 0},
      {3, kRun, true, &held, "", err::kInputPastEndOfFile},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.index) + (c.reader == kRun ? " run" : "") +
                 (c.catalogue ? "" : " no catalogue") +
                 (c.held != nullptr ? " held" : ""));
    FakePlatform fp;
    if (c.catalogue)
      fp.WriteFile("tolvane.dat", "A        ANS\r\nB        ANS\r\n");
    std::string line;
    // The assignment inside the lambda happens only if the call returns, so a row that raises
    // keeps the empty line it expects.
    const int error = ErrorNumberOf(
        [&] { line = CatalogueEntryAt(fp.files, c.index, c.reader, c.held); });
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(fp.files.open.NextFreeFile(), 1) << "a file was left open";
  }
}

}  // namespace
}  // namespace tolvane
