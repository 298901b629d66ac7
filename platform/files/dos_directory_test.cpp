// SPDX-License-Identifier: MIT
// What a listing leaves out of a directory, and why: every host name is
// either listed or named with its reason, by the filter the listing uses.
#include "platform/files/dos_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/fakes/fake_platform.h"
#include "platform/files/dos_files.h"
#include "platform/files/posix_host_files.h"
#include "platform/files/short_alias.h"
#include "tests/support/dos_files_fixture.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

TEST(ListDirectoryTest, EveryNameLeftOutComesWithWhy) {
  FakePlatform fp;
  const auto put = [&fp](const std::string& name) { fp.WriteFile(name, "x"); };
  for (const char* name : {"A.ANS", "Long Name.ans", "christmas-2026.ans"}) {
    put(name);
  }
  ASSERT_EQ(mkdir(fp.Path("SUB").c_str(), 0755), 0);
  // 1297 long names that all want an alias CLASH~XX.ANS: one has none left.
  for (int i = 0; i < 1297; ++i)
    put("clash-" + std::to_string(10000 + i) + ".ans");

  const struct {
    const char* name;
    Unlisted why;
    std::function<void(const std::string& path)> make;
  } kCases[] = {
      {".hidden.ans", Unlisted::kHidden, {}},
      {"a.ans", Unlisted::kCaseTwin, {}},
      {"long name.ans", Unlisted::kCaseTwin, {}},
      {"LINK.ANS", Unlisted::kLink,
       [](const std::string& path) {
         ASSERT_EQ(symlink("A.ANS", path.c_str()), 0);
       }},
      {"long-directory", Unlisted::kDirectory,
       [](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
       }},
      {"PIPE.ANS", Unlisted::kNotAFile,
       [](const std::string& path) {
         ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
       }},
      // A directory whose natural alias is a real 8.3 name takes no part in
      // settling that clash: no regular file.
      {"longer-directory", Unlisted::kNotAFile,
       [&put](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
         put(NaturalAlias("longer-directory"));
       }},
      {"GONE.ANS", Unlisted::kVanished, {}},
  };
  for (const auto& c : kCases) {
    if (c.make) {
      c.make(fp.Path(c.name));
    } else {
      put(c.name);
    }
  }
  // Gone between the read of the directory and its status call.
  fp.host.Fail(HostOp::kLstat, ENOENT, 1, "/GONE.ANS");

  std::vector<UnlistedName> unlisted;
  const std::vector<DirectoryEntry> entries =
      fp.files.directory.ListDirectory(fp.dir, &unlisted);
  std::map<std::string, Unlisted> why;
  int noAlias = 0;
  for (const UnlistedName& name : unlisted) {
    EXPECT_TRUE(why.emplace(name.host, name.why).second) << name.host;
    if (name.why == Unlisted::kNoAlias) ++noAlias;
  }
  for (const auto& c : kCases) {
    ASSERT_TRUE(why.contains(c.name)) << c.name;
    EXPECT_EQ(why.at(c.name), c.why) << c.name;
  }
  EXPECT_EQ(noAlias, 1);
  // Each other name is listed: "." and ".." and one entry each.
  size_t names = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fp.dir)) {
    ++names;
  }
  EXPECT_EQ(entries.size() - 2 + unlisted.size(), names);
}

TEST_F(DosFilesTest, TheListingShowsLongNamesUnderTheirAliasesInNameOrder) {
  Put("b.ans", "b");
  Put("christmas-2026.ans", "xmas");
  Put("CHRIS~RE.ANS", "real");  // keeps its name; the long one moves on
  Put(".hidden-screen.ans", "h");
  Put("Long Name.ans", "capitals first in byte order");
  Put("long name.ans", "its twin: neither listed nor aliased");
  std::vector<std::string> listed;
  for (const DirectoryEntry& entry : files.directory.ListDirectory(fp.dir)) {
    if (!entry.directory) listed.push_back(DosNameOfKey(entry.key));
  }
  EXPECT_EQ(listed,
            (std::vector<std::string>{"B.ANS", "CHRIS~RE.ANS", "CHRIS~RF.ANS",
                                      NaturalAlias("Long Name.ans")}));
  EXPECT_EQ(files.names.HostPath("CHRIS~RF.ANS"), Path("christmas-2026.ans"));
  EXPECT_EQ(files.names.HostPath(NaturalAlias("Long Name.ans")),
            Path("Long Name.ans"));
}

/// A host whose directories give their names in an order of the test's
/// choosing: in order, backwards (as a file system that gives the newest
/// first does for names made in order), nearly so, or with the last names
/// first.
class OrderingHost : public FaultyHostFiles {
 public:
  enum class Order { kAsRead, kBackwards, kNearlyBackwards, kTurned };
  explicit OrderingHost(Order order) : order_(order) {}
  int ListDirectory(const std::string& path,
                    std::vector<std::string>* names) override {
    const int rc = FaultyHostFiles::ListDirectory(path, names);
    std::sort(names->begin(), names->end());
    if (order_ != Order::kAsRead && order_ != Order::kTurned) {
      std::reverse(names->begin(), names->end());
    }
    // Newest first but for a name or two that stand elsewhere.
    if (order_ == Order::kNearlyBackwards) {
      std::swap((*names)[0], (*names)[names->size() / 2]);
    }
    if (order_ == Order::kTurned) {
      std::rotate(names->begin(), names->begin() + names->size() / 3,
                  names->end());
    }
    return rc;
  }

 private:
  const Order order_;
};

TEST(DosFilesListingTest, ListingsAreInNameOrderWhateverOrderTheNamesComeIn) {
  const TempDir temp("tolvane-order");
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "s" + std::to_string(1000 + i);
    std::ofstream(temp.path() + "/" + name + ".ans") << i;
    expected.push_back(UpperDos(name) + ".ANS");
  }
  for (const auto order :
       {OrderingHost::Order::kAsRead, OrderingHost::Order::kBackwards,
        OrderingHost::Order::kNearlyBackwards, OrderingHost::Order::kTurned}) {
    OrderingHost host(order);
    DosFiles files(host, temp.path());
    std::vector<std::string> listed;
    for (const DirectoryEntry& entry :
         files.directory.ListDirectory(temp.path())) {
      if (!entry.directory) listed.push_back(DosNameOfKey(entry.key));
    }
    EXPECT_EQ(listed, expected) << static_cast<int>(order);
  }
}

// --- Listings of large directories on the real host -------------------------

TEST(DosFilesListingTest, AListingShowsWhatTheRunChangedSinceTheRead) {
  // Large enough that the real host begins the status calls with the read.
  const TempDir temp("tolvane-listing");
  const std::string dir = temp.path();
  for (int i = 0; i < 700; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "s%04d.ans", i);
    WriteHostFile(dir + "/" + name, "screen");
  }
  fs::create_directory(dir + "/sub");
  for (const auto& entry : fs::directory_iterator(dir)) {
    const timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
    utimensat(AT_FDCWD, entry.path().c_str(), old, 0);
  }
  PosixHostFiles host;
  DosFiles files(host, dir);
  EXPECT_EQ(files.names.HostPath("S0001.ANS"), dir + "/s0001.ans");  // the read
  files.opening.OpenForWriting(1, "S0002.ANS");  // emptied, then written anew
  files.io.WriteLine(1, "a longer screen than before");
  files.open.Close(1);
  files.opening.OpenForWriting(1, "S0003.ANS");  // emptied
  files.open.Close(1);
  files.opening.OpenForWriting(1, "NEW.ANS");
  files.open.Close(1);
  files.entries.Delete("S0004.ANS");
  files.entries.Rename("S0005.ANS", "S0700.ANS");
  files.opening.OpenForWriting(1,
                               "SUB\\INNER.ANS");  // the subdirectory changes
  files.open.Close(1);

  // What a listing that looks everything up as it lists shows.
  FaultyHostFiles plain;
  DosFiles fresh(plain, dir);
  const std::vector<DirectoryEntry> expected =
      fresh.directory.ListDirectory(dir);
  const std::vector<DirectoryEntry> listed = files.directory.ListDirectory(dir);
  ASSERT_EQ(listed.size(), expected.size());
  ASSERT_EQ(listed.size(), 2u + 700u + 1u);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(DosNameOfKey(expected[i].key));
    EXPECT_EQ(listed[i].key, expected[i].key);
    EXPECT_EQ(listed[i].directory, expected[i].directory);
    EXPECT_EQ(listed[i].size, expected[i].size);
    EXPECT_EQ(listed[i].modified, expected[i].modified);
  }
}

}  // namespace
}  // namespace tolvane
