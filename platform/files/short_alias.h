// SPDX-License-Identifier: MIT
// Short DOS names for host files whose names are no 8.3 names: an alias
// made from the host name alone, and the settling of clashes in a directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/files/dos_names.h"

namespace tolvane {

/// The number of values the two hashed characters of an alias can take.
constexpr uint32_t kAliasValues = 36 * 36;

/// The 32-bit FNV-1a hash of the host name's bytes, mod kAliasValues.
uint32_t AliasHash(std::string_view hostName);

/// The alias of `hostName` with the hashed value `value` (below
/// kAliasValues): the first five characters of the base, '~', the value as
/// two digits 0-9A-Z (most significant first: value / 36, then value % 36),
/// then '.' and the first three characters of the extension. Base and
/// extension are split at the last dot that is not the first character,
/// upper-cased, and keep only DOS name characters; a base with nothing left
/// is "_", an extension with nothing left gives no dot.
std::string AliasWithValue(std::string_view hostName, uint32_t value);

/// The alias a host name has when nothing else in its directory clashes
/// with it: AliasWithValue(hostName, AliasHash(hostName)).
std::string NaturalAlias(std::string_view hostName);

/// A long host name of a directory and the alias it is listed and found by.
struct AliasedName {
  std::string alias;
  std::string hostName;
};

/// The aliases of one directory, settled once from all of its names.
///
/// `hostNames` are the directory's names, in any order. Only regular files
/// are listed under an alias, so only they settle clashes: where a long
/// name's alias is wanted by more than one name, `isFile` is asked of every
/// long name of that clash group (the names whose aliases share base and
/// extension), and one that is no regular file takes no part and gets no
/// alias. Elsewhere nothing is asked, and a long name that is no file keeps
/// its natural alias, which no file wants. Without `isFile` every name
/// counts. Hidden names and 8.3 names get no alias; an 8.3 name of any kind
/// keeps its name. Of long names that differ only in case
/// the case rule picks one; the others get none. Clashes are settled in byte
/// order of the host names: every 8.3 name (upper-cased, whatever its host
/// spelling) keeps its name, then each long name takes its natural alias,
/// or when that is taken the next free value, (hash + k) mod kAliasValues
/// for k = 1, 2, ... A long name for which all values are taken gets none.
class DirectoryAliases {
 public:
  DirectoryAliases() = default;
  explicit DirectoryAliases(
      std::vector<std::string_view> hostNames,
      const std::function<bool(std::string_view)>& isFile = {});

  /// The long host name that `alias` (upper-cased) stands for, or "".
  std::string_view HostNameOf(std::string_view alias) const;
  /// The alias of `hostName`, or "" when it has none.
  std::string_view AliasOf(std::string_view hostName) const;
  /// Every long name with its alias, in byte order of the host names.
  const std::vector<AliasedName>& entries() const { return entries_; }

  /// Why a host name of the directory that is no 8.3 name has no alias.
  enum class NoAlias {
    kHidden,    ///< hidden names are never listed
    kCaseTwin,  ///< another spelling of its DOS name won by the case rule
    kNotAFile,  ///< no regular file, in a clash that only files settle
    kAllTaken,  ///< every value was taken before its turn
  };
  /// Why `hostName`, for which AliasOf finds none, has no alias.
  NoAlias WhyNone(std::string_view hostName) const;

 private:
  std::vector<AliasedName> entries_;
  /// The long names left without an alias by the case rule, and those left
  /// out of a clash as no regular file.
  std::unordered_set<std::string> caseTwins_;
  std::unordered_set<std::string> notFiles_;
  /// Indexes into entries_, by alias and by host name.
  std::unordered_map<std::string, size_t> byAlias_;
  std::unordered_map<std::string, size_t> byHostName_;
};

}  // namespace tolvane
