// SPDX-License-Identifier: MIT
// Finding the host spelling of a DOS name. The host tells small letters from
// capitals and DOS does not, so one DOS name may stand for several host
// names; the case rule says which of them the name means.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/files/host_files.h"
#include "platform/files/short_alias.h"

namespace tolvane {

/// The case rule: of host names that spell the same DOS name `dosName`
/// (upper-cased), the one spelled in capitals wins, else the first in byte
/// order. True when `candidate` wins over `kept`.
bool SpellingWins(std::string_view candidate, std::string_view kept,
                  std::string_view dosName);

/// The names of one host directory, found by their DOS name in constant
/// time: one open-addressed table of offsets into one block of names, a few
/// bytes a name, since a directory may hold thousands.
class DirectoryNames {
 public:
  /// Adds a host name; one already there is not added twice (false then).
  bool Add(std::string_view hostName);
  /// Removes a host name, if it is there (true then).
  bool Remove(std::string_view hostName);
  /// Makes room for `count` names in all, so that adding them rehashes
  /// nothing.
  void Reserve(size_t count);
  /// The host name that spells `dosName` (upper-cased) by the case rule, or
  /// "" when none does.
  std::string Find(std::string_view dosName) const;
  /// Every name held, in the order added; valid until the next Add.
  std::vector<std::string_view> Names() const;
  size_t size() const { return live_; }

 private:
  static constexpr uint32_t kEmpty = 0;
  static constexpr uint32_t kRemoved = 1;
  /// The byte before each name in names_: whether it is still held.
  static constexpr char kLive = 1;
  static constexpr char kGone = 0;
  /// The name a slot holds (slots hold the name's offset + 2).
  std::string_view NameAt(uint32_t slot) const;
  /// Whether the name slot `slot` holds is `hostName`.
  bool Holds(uint32_t slot, std::string_view hostName) const;
  /// The slot of `hostName` itself, or of the first free one on its way.
  size_t SlotOf(std::string_view hostName) const;
  void Grow();
  /// Puts every name into a table of `size` slots (a power of two).
  void Rehash(size_t size);

  /// Every name added, each after its kLive or kGone and ended by a NUL.
  std::string names_;
  std::vector<uint32_t> slots_;  ///< kEmpty, kRemoved or offset + 2
  size_t live_ = 0;
  size_t used_ = 0;  ///< slots not empty: names and removed ones
};

/// A host directory as the resolver knows it: the names its own entries
/// hold, and the aliases of its long names, settled again from those names
/// after a change that can move an alias.
class KnownDirectory {
 public:
  /// Adds a name as the directory lists it when it is read.
  void AddListed(std::string_view hostName);
  /// Adds a name the program has made.
  void Add(std::string_view hostName);
  void Remove(std::string_view hostName);
  void Reserve(size_t count) { names_.Reserve(count); }
  /// The host name `dosName` (upper-cased) stands for: the one that spells
  /// it by the case rule, else the long name whose alias it is; "" when
  /// none.
  std::string Find(std::string_view dosName);
  /// Every host name, in the order added (those read first in the order
  /// read); valid until the next Add.
  std::vector<std::string_view> Names() const { return names_.Names(); }
  /// The status calls begun as the directory was read, for its first
  /// listing; empty once taken, or when none were begun.
  void SetStatusesRead(std::unique_ptr<StatusesRead> statuses) {
    statusesRead_ = std::move(statuses);
  }
  std::unique_ptr<StatusesRead> TakeStatusesRead() {
    return std::move(statusesRead_);
  }
  /// The aliases of the long names.
  const DirectoryAliases& Aliases();
  /// The names the directory listed more than once when it was read (a
  /// file system that folds case lists two stored spellings alike), once
  /// for each time more.
  const std::vector<std::string>& Repeated() const { return repeated_; }
  /// How to learn whether a name of the directory is a regular file, asked
  /// only of the long names in an alias clash.
  void SetFileTest(std::function<bool(std::string_view)> isFile) {
    isFile_ = std::move(isFile);
  }

 private:
  DirectoryNames names_;
  std::function<bool(std::string_view)> isFile_;
  DirectoryAliases aliases_;
  bool aliasesSettled_ = false;
  /// The names held that can give or take an alias: while there are none,
  /// the aliases are none without a look at the names.
  size_t aliasNames_ = 0;
  std::vector<std::string> repeated_;
  std::unique_ptr<StatusesRead> statusesRead_;
};

/// Looks DOS names up in host directories by the case rule and by alias.
/// A spelling always comes from a directory's own entries: on a file system
/// that ignores case a status call succeeds for any spelling, so it proves
/// only that some entry is there. A directory is read once: after that its
/// names are found in constant time, and what the program itself adds,
/// renames or removes is told to the resolver.
class NameResolver {
 public:
  explicit NameResolver(HostFiles& host) : host_(host) {}

  /// The host spelling of `dosName` (one upper-cased component, a name or
  /// an alias) in the host directory `hostDir`, or "" when there is none.
  /// The directory is read the first time and kept. A directory that may be
  /// searched but not read is tried for the name in capitals and in small
  /// letters by status calls, all there is to go by there. Raises the
  /// run-time error for a directory that cannot be read.
  std::string Resolve(const std::string& hostDir, const std::string& dosName);

  /// The directory `hostDir` as its entries show it, read the first time
  /// and kept, so a listing and the name lookups share one pass. Raises the
  /// run-time error for a directory that cannot be read, searchable or not.
  KnownDirectory& Directory(const std::string& hostDir);
  /// The directory `hostDir` as this process last read it, or nullptr when
  /// it has not read it (or could not): it reads nothing.
  KnownDirectory* Known(const std::string& hostDir) {
    const auto known = directories_.find(hostDir);
    return known == directories_.end() ? nullptr : &known->second;
  }

  /// The spelling this process has used for `dosName` in `hostDir`, even
  /// when the file has gone since; else the host's own by the case rule;
  /// else `dosName` in small letters, the name a new file gets. The answer
  /// is kept as used, so a rename back or a re-creation reuses it and never
  /// lands on another host file that differs only in case.
  std::string Spell(const std::string& hostDir, const std::string& dosName);

  /// The program has made the host file `hostPath` (or renamed a file to it).
  void Added(const std::string& hostPath);
  /// The program has removed the host file `hostPath` (or renamed it away).
  void Removed(const std::string& hostPath);
  /// Another program may have changed any directory: each is read again
  /// when next needed.
  void Forget() { directories_.clear(); }
  /// True, once, when the last Spell ended with a status call that found
  /// `hostPath` absent: the spelling it gave names nothing yet.
  bool JustFoundAbsent(const std::string& hostPath) {
    const bool absent = !absent_.empty() && absent_ == hostPath;
    absent_.clear();
    return absent;
  }

 private:
  /// The first of `spellings` that a status call finds in `hostDir`, or ""
  /// when each is absent; a status call that fails otherwise raises.
  std::string FirstThatExists(const std::string& hostDir,
                              std::initializer_list<std::string> spellings);
  /// Reads `hostDir` afresh into the names kept; the host's -errno when it
  /// cannot be read, else 0.
  int Read(const std::string& hostDir, KnownDirectory** directory);

  HostFiles& host_;
  /// The directories read so far, by host path.
  std::unordered_map<std::string, KnownDirectory> directories_;
  /// The spellings used so far, by host directory and DOS name; kept apart
  /// from what the directories hold, and never forgotten.
  std::unordered_map<std::string, std::string> used_;
  /// The path the last status call of the current Spell found absent.
  std::string absent_;
};

/// `name` under the host directory `dir`.
std::string JoinHostPath(const std::string& dir, const std::string& name);

/// The directory part of the host path `path`: "/" for a name in the root,
/// "" for a bare name.
std::string DirName(const std::string& path);

/// The last component of the host path `path`: all of it when bare.
std::string BaseName(const std::string& path);

}  // namespace tolvane
