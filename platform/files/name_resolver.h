// SPDX-License-Identifier: MIT
// Finding the host spelling of a DOS name. The host tells small letters from
// capitals and DOS does not, so one DOS name may stand for several host
// names; the case rule says which of them the name means.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/files/host_files.h"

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
  /// Adds a host name; one already there is not added twice.
  void Add(std::string_view hostName);
  /// Removes a host name, if it is there.
  void Remove(std::string_view hostName);
  /// Makes room for `count` names in all, so that adding them rehashes
  /// nothing.
  void Reserve(size_t count);
  /// The host name that spells `dosName` (upper-cased) by the case rule, or
  /// "" when none does.
  std::string Find(std::string_view dosName) const;
  size_t size() const { return live_; }

 private:
  static constexpr uint32_t kEmpty = 0;
  static constexpr uint32_t kRemoved = 1;
  /// The name a slot holds (slots hold the name's offset + 2).
  std::string_view NameAt(uint32_t slot) const;
  /// The slot of `hostName` itself, or of the first free one on its way.
  size_t SlotOf(std::string_view hostName) const;
  void Grow();
  /// Puts every name into a table of `size` slots (a power of two).
  void Rehash(size_t size);

  std::string names_;            ///< every name added, each ended by a NUL
  std::vector<uint32_t> slots_;  ///< kEmpty, kRemoved or offset + 2
  size_t live_ = 0;
  size_t used_ = 0;  ///< slots not empty: names and removed ones
};

/// Looks DOS names up in host directories by the case rule. A directory is
/// read once: after that its names are found in constant time, and what the
/// program itself adds, renames or removes is told to the resolver.
class NameResolver {
 public:
  explicit NameResolver(HostFiles& host) : host_(host) {}

  /// The host spelling of `dosName` (one upper-cased component) in the host
  /// directory `hostDir`, or "" when there is none. The name in capitals wins
  /// whenever it exists, so one status call finds it without reading the
  /// directory; any other spelling needs the directory's names, read the
  /// first time and kept. A directory that may be searched but not read is
  /// tried for the name in capitals and in small letters. Raises the
  /// run-time error for a directory that cannot be read.
  std::string Resolve(const std::string& hostDir, const std::string& dosName);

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

 private:
  /// The first of `spellings` that names an entry of `hostDir`, or "".
  std::string FirstThatExists(const std::string& hostDir,
                              std::initializer_list<std::string> spellings);

  HostFiles& host_;
  /// The names of the directories read so far, by host path.
  std::unordered_map<std::string, DirectoryNames> directories_;
  /// The spellings used so far, by host directory and DOS name; kept apart
  /// from what the directories hold, and never forgotten.
  std::unordered_map<std::string, std::string> used_;
};

/// `name` under the host directory `dir`.
std::string JoinHostPath(const std::string& dir, const std::string& name);

}  // namespace tolvane
