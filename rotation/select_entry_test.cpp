// SPDX-License-Identifier: MIT
#include "rotation/select_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/scan_directory.h"
#include "catalogue/sort_catalogue.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

struct Naming {
  std::string entry;
  std::string name;
};

class ChosenNameTest : public ::testing::TestWithParam<Naming> {};

// The blanks that pad name and extension turn into a single dot: "READ     ME " gives READ.ME. An
// entry without an extension gets no dot, and an empty entry gives an empty name.
TEST_P(ChosenNameTest, NamesTheFileTheEntryCameFrom) {
  EXPECT_EQ(ChosenName(GetParam().entry), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ChosenNameTest,
    ::testing::Values(
        // A full three-character extension.
        Naming{"B        ANS", "B.ANS"}, Naming{"WELCOME  BLT", "WELCOME.BLT"},
        Naming{"ABCDEFGH TXT", "ABCDEFGH.TXT"},
        // A shorter extension or none keeps the file's own name.
        Naming{"README      ", "README"}, Naming{"README", "README"},
        Naming{"READ     ME ", "READ.ME"}, Naming{"A        B  ", "A.B"},
        Naming{"ABCDEFGH X  ", "ABCDEFGH.X"}, Naming{"", ""}));

/// A catalogue of three screens and a program ready to select from it.
class SelectEntryTest : public ProgramTest {
 protected:
  SelectEntryTest() {
    fp.WriteFile("tolvane.dat",
                 "A        ANS\r\nB        ANS\r\nC        ANS\r\n");
    // SelectEntry shows this name in its status line; it has no part in choosing the entry.
    program.state.targetFile = "WELCOME.BLT";
  }
};

// The blank, the backslash and the slash are refused by the function's own comparison. The colon,
// the asterisk, the redirection signs and the tab depend on IsForbiddenInName, so these rows also
// hold that set in place.
TEST(IsPlainFileNameTest, OnlyOneNameOfTheWorkingDirectory) {
  const struct {
    const char* name;
    bool plain;
  } cases[] = {
      {"B.ANS", true},      {"ABCDEFGH.TXT", true}, {"README", true},
      {"", false},          {"A B.ANS", false},     {"..\\X.ANS", false},
      {"SUB/X.ANS", false}, {"C:X.ANS", false},     {"A*.ANS", false},
      {"A>NUL", false},     {"A|B", false},         {"A\tB", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPlainFileName(c.name), c.plain) << c.name;
  }
}

TEST_F(SelectEntryTest, ReadsTheEntryAtTheIndex) {
  for (auto [index, name] : {std::pair{"1", "A.ANS"}, std::pair{"2", "B.ANS"},
                             std::pair{"3", "C.ANS"}}) {
    // The index goes in as text, since SelectEntry converts rotationIndexText and overwrites
    // rotationIndex with the result.
    program.state.rotationIndexText = index;
    SelectEntry(program);
    EXPECT_EQ(program.state.chosenFile, name) << index;
    EXPECT_EQ(program.state.rotationIndex, std::stoi(index));
    EXPECT_EQ(fp.files.open.NextFreeFile(), 1) << "catalogue left open";
  }
}

TEST_F(SelectEntryTest, ShowsTheStatusLineInItsColour) {
  program.state.rotationIndexText = "2";
  SelectEntry(program);
  // Column 1 stays blank because the text starts in column 2: 12 characters of "Determining " with
  // its blank, 11 of the name and 3 dots fill columns 2 to 27, and column 28 is blank again.
  EXPECT_EQ(fp.screen.RowText(17, 1, 28), " Determining WELCOME.BLT... ");
  EXPECT_EQ(fp.screen.At(17, 2).foreground, 12);
  // Column 26 is the middle one of the three dots, so the colour holds to the end of the line.
  EXPECT_EQ(fp.screen.At(17, 26).foreground, 12);
  EXPECT_EQ(fp.screen.Foreground(), 12);
  // EndLine leaves the cursor at the start of the row below the status line.
  EXPECT_EQ(fp.screen.CursorRow(), 18);
  EXPECT_EQ(fp.screen.CursorColumn(), 1);
}

TEST_F(SelectEntryTest, StatusLineOverwritesWithoutBlanking) {
  fp.screen.Locate(17, 2);
  fp.screen.WriteText(std::string(40, 'x'));
  program.state.rotationIndexText = "1";
  SelectEntry(program);
  // The status text is 26 characters long, so 14 of the 40 characters written before it stay
  // visible.
  EXPECT_EQ(fp.screen.RowText(17, 2, 40),
            "Determining WELCOME.BLT..." + std::string(14, 'x'));
}

TEST_F(SelectEntryTest, LongTargetNameMovesAloneToTheNextRow) {
  // "Determining " fills columns 2 to 13; a 70-character name does not fit
  // in the 67 columns left, so it alone starts row 18.
  const std::string name(70, 'N');
  program.state.targetFile = name;
  program.state.rotationIndexText = "1";
  SelectEntry(program);
  EXPECT_EQ(fp.screen.RowText(17, 1, 14), " Determining  ");
  // The dots follow the name directly on the new row: 70 characters and 3 dots make 73.
  EXPECT_EQ(fp.screen.RowText(18, 1, 73), name + "...");
}

TEST_F(SelectEntryTest, QuietModeWritesNothingButStillSetsTheColour) {
  program.state.quietMode = kTrue;
  program.state.rotationIndexText = "1";
  SelectEntry(program);
  EXPECT_EQ(program.state.chosenFile, "A.ANS");
  EXPECT_EQ(fp.screen.RowText(17), std::string(80, ' '));
  // The colour is set before quietMode is tested, so it changes even though no text is written.
  EXPECT_EQ(fp.screen.Foreground(), 12);
  EXPECT_EQ(fp.screen.CursorRow(), 1);
}

TEST_F(SelectEntryTest, MonochromeDisplayKeepsTheColours) {
  program.state.displayKind = "M";
  program.state.rotationIndexText = "1";
  SelectEntry(program);
  // The same colour constant gives 12 in the tests above; with displayKind "M" it comes out as 7.
  EXPECT_EQ(fp.screen.Foreground(), 7);
  EXPECT_EQ(fp.screen.At(17, 2).foreground, 7);
}

TEST_F(SelectEntryTest, IndexBelowOneEndsInTheHelpScreen) {
  for (const char* index : {"0", "-3"}) {
    program.state.rotationIndexText = index;
    program.state.chosenFile.clear();
    fp.keyboard.TypeAhead();
    // The catalogue is still opened and closed for such an index, but no line is read from it.
    // ShowHelp then throws RunEnds, so the assignment to chosenFile after it is not reached.
    EXPECT_THROW(SelectEntry(program), RunEnds) << index;
    EXPECT_EQ(program.state.chosenFile, "");
    EXPECT_EQ(fp.screen.RowText(14, 17, 43),
              "Command Line Error: Assuming HELP is Needed");
    EXPECT_EQ(fp.files.open.NextFreeFile(), 1) << "catalogue left open";
  }
}

TEST_F(SelectEntryTest, FailuresReportLineTwenty) {
  program.state.rotationIndexText = "4";  // one past the last entry
  // The catalogue has three lines, so the fourth ReadLine raises.
  EXPECT_EQ(RaisedBy(SelectEntry), err::kInputPastEndOfFile);
  EXPECT_EQ(program.currentLine, 20);

  fp.files.open.CloseAll();  // the end of the run closes what the failure left
  // Setting another line first shows that SelectEntry itself puts 20 there, and that it is not
  // left over from the failure before.
  program.currentLine = 10;
  program.state.rotationIndexText = "1";
  fp.files.entries.Delete("TOLVANE.DAT");
  EXPECT_EQ(RaisedBy(SelectEntry), err::kFileNotFound);
  EXPECT_EQ(program.currentLine, 20);

  program.currentLine = 10;
  // The catalogue is still deleted at this point, yet the result is an overflow and not a missing
  // file: the index is converted before the catalogue is opened.
  program.state.rotationIndexText = "40000";
  EXPECT_EQ(RaisedBy(SelectEntry), err::kOverflow);
  EXPECT_EQ(program.currentLine, 20);
}

/// What a scan, the ordering and a selection at `index` leave, taking the
/// entries the run holds or, when `fromFile`, reading the file every time.
struct Pipeline {
  std::string scanned, ordered, line, chosen;
  // A value of -1 marks a step that was not reached, which differs from 0, a step that ended
  // without an error.
  int sortError = -1, selectError = -1;
};

Pipeline RunPipeline(const std::string& listing, int index, bool fromFile) {
  ProgramOnFakePlatform run;
  ProgramState& state = run.program.state;
  state.quietMode = kTrue;
  run.fp.WriteFile("tolvane.dat", listing);
  Pipeline out;
  if (run.RaisedBy(ScanDirectory) != 0) return out;
  out.scanned = run.fp.ReadFile("tolvane.dat");
  // Clearing the flag after the scan makes the ordering read the catalogue from the file. It has
  // to be cleared once more after the ordering, which may set it again for the selection.
  if (fromFile) state.catalogueHeld = false;
  // The scan leaves its count as text; the number must be in place before the slots are sized, and
  // the slots before the sort.
  state.entryCount = static_cast<int16_t>(std::stoi(state.entryCountText));
  SizeCatalogueSlots(run.program);
  out.sortError = run.RaisedBy(SortCatalogue);
  out.ordered = run.fp.ReadFile("tolvane.dat");
  // After a failed ordering there is nothing to select from, so selectError keeps its -1 and both
  // ways of running can still be compared.
  if (out.sortError != 0) return out;
  if (fromFile) state.catalogueHeld = false;
  state.rotationIndexText = std::to_string(index);
  out.selectError = run.RaisedBy(SelectEntry);
  out.line = state.listingLine;
  out.chosen = state.chosenFile;
  return out;
}

TEST(HeldCatalogueTest, GivesWhatReadingTheFileAgainGives) {
  // Builds one row of a directory listing: the 12 characters of the name field, then size, date
  // and time, ended by CR LF.
  auto line = [](const std::string& entry) {
    return entry + "      1234 12-23-26   1:35a\r\n";
  };
  const std::string header =
      " Volume in drive C has no label\r\n Directory of  C:\\X\r\n\r\n";
  struct Case {
    const char* what;
    std::string listing;
    int entries;
  };
  const Case cases[] = {
      {"in reverse order",
       header + line("C        ANS") + line("B        ANS") +
           line("A        ANS"),
       3},
      {"a line feed inside an entry",
       header + line("A\nB      ANS") + line("C        ANS"), 2},
      // The catalogue line runs on into the next one when read back.
      {"a line feed that ends an entry",
       header + line("B        AN\n") + line("A        ANS"), 2},
      {"high bytes and a tab",
       header + line("\x80\tZ     ANS") + line("A        ANS"), 2},
  };
  for (const Case& c : cases) {
    // The first entry, the last one and one past the end; for two entries these are 1, 2 and 3.
    for (int index : {1, c.entries, c.entries + 1}) {
      SCOPED_TRACE(std::string(c.what) + ", index " + std::to_string(index));
      // Both runs start from the same listing on a platform of their own, so a difference can come
      // only from where the entries were taken.
      const Pipeline held = RunPipeline(c.listing, index, false);
      const Pipeline read = RunPipeline(c.listing, index, true);
      EXPECT_EQ(held.scanned, read.scanned);
      EXPECT_EQ(held.sortError, read.sortError);
      EXPECT_EQ(held.ordered, read.ordered);
      EXPECT_EQ(held.selectError, read.selectError);
      EXPECT_EQ(held.line, read.line);
      EXPECT_EQ(held.chosen, read.chosen);
    }
  }
  // The plain case does reach the end, with its number where it must be.
  const Pipeline past = RunPipeline(cases[0].listing, 4, false);
  // The comparisons above would also pass if both ways went wrong alike, so here the results are
  // held against fixed values.
  EXPECT_EQ(past.selectError, err::kInputPastEndOfFile);
  const Pipeline last = RunPipeline(cases[0].listing, 3, false);
  EXPECT_EQ(last.selectError, 0);
  // The listing names C first and A last, so index 3 gives C.ANS only when the ordering has been
  // done; unsorted it would be A.ANS.
  EXPECT_EQ(last.chosen, "C.ANS");
  EXPECT_EQ(last.ordered, "A        ANS\r\nB        ANS\r\nC        ANS\r\n");
}

}  // namespace
}  // namespace tolvane
