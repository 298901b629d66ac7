// SPDX-License-Identifier: MIT
#include "platform/files/short_alias.h"

#include <algorithm>
#include <unordered_set>

#include "platform/files/dos_names.h"
#include "platform/files/name_resolver.h"

namespace tolvane {

namespace {

constexpr size_t kAliasBaseLength = 5;
constexpr std::string_view kAliasDigits =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr uint32_t kFnvOffset = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

/// `part` upper-cased with every character a DOS name may not hold left
/// out, cut to `limit` characters.
std::string AliasPart(std::string_view part, size_t limit) {
  std::string kept;
  for (char c : part) {
    if (kept.size() == limit) break;
    if (IsDosNameCharacter(c)) kept += c;
  }
  return UpperDos(kept);
}

/// The name a DOS program sees for an 8.3 host name: upper-cased.
std::string ShortDosName(std::string_view hostName) {
  return UpperDos(hostName);
}

}  // namespace

uint32_t AliasHash(std::string_view hostName) {
  uint32_t hash = kFnvOffset;
  for (char c : hostName) {
    hash = (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
  }
  return hash % kAliasValues;
}

std::string AliasWithValue(std::string_view hostName, uint32_t value) {
  // The dot that splits base and extension: the last one, unless it is the
  // first character.
  size_t dot = hostName.rfind('.');
  if (dot == 0) dot = std::string_view::npos;
  std::string base = AliasPart(hostName.substr(0, dot), kAliasBaseLength);
  if (base.empty()) base.push_back('_');
  const std::string extension =
      dot == std::string_view::npos
          ? std::string()
          : AliasPart(hostName.substr(dot + 1), kExtensionFieldWidth);

  value %= kAliasValues;
  std::string alias = base;
  alias += '~';
  alias += kAliasDigits[value / 36];
  alias += kAliasDigits[value % 36];
  if (!extension.empty()) alias += "." + extension;
  return alias;
}

std::string NaturalAlias(std::string_view hostName) {
  return AliasWithValue(hostName, AliasHash(hostName));
}

namespace {

/// The aliases one name can take share its base and extension: value 0
/// stands for them all.
std::string ClashGroupOf(std::string_view hostName) {
  return AliasWithValue(hostName, 0);
}

/// The clash groups in which some alias is wanted by more than one name:
/// two long names with one natural alias, or a natural alias that is an
/// 8.3 name of the directory.
std::unordered_set<std::string> GroupsWithClashes(
    const std::vector<std::string_view>& longNames,
    const std::unordered_set<std::string>& shortNames) {
  std::unordered_map<std::string, int> wanted;
  std::unordered_set<std::string> groups;
  for (std::string_view name : longNames) {
    const std::string alias = NaturalAlias(name);
    if (++wanted[alias] > 1 || shortNames.contains(alias)) {
      groups.insert(ClashGroupOf(name));
    }
  }
  return groups;
}

}  // namespace

DirectoryAliases::DirectoryAliases(
    std::vector<std::string_view> names,
    const std::function<bool(std::string_view)>& isFile) {
  // Every alias holds a '~', so an 8.3 name without one clashes with none;
  // a directory of thousands of 8.3 names settles nothing.
  std::erase_if(names, [](std::string_view name) {
    return IsShortName(name) && name.find('~') == std::string_view::npos;
  });
  if (names.empty()) return;
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());

  // Every 8.3 name keeps its name, however the host spells it; of long
  // names that spell one DOS name, only the one the case rule picks counts.
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, std::string_view> longByDosName;
  for (std::string_view name : names) {
    if (name.empty() || IsHiddenName(name)) continue;
    if (IsShortName(name)) {
      taken.insert(ShortDosName(name));
      continue;
    }
    const std::string dosName = UpperDos(name);
    const auto [it, added] = longByDosName.emplace(dosName, name);
    if (!added && SpellingWins(name, it->second, dosName)) it->second = name;
  }
  // The long names that settle aliases, in byte order of the host names.
  std::vector<std::string_view> longNames;
  for (std::string_view name : names) {
    const auto it = longByDosName.find(UpperDos(name));
    if (it != longByDosName.end() && it->second == name) {
      longNames.push_back(name);
    } else if (it != longByDosName.end()) {
      caseTwins_.emplace(name);
    }
  }
  // In a clash, only regular files take part: a subdirectory or a link is
  // never listed, so it must not push a file's alias.
  if (isFile) {
    const std::unordered_set<std::string> clashing =
        GroupsWithClashes(longNames, taken);
    std::erase_if(longNames, [&](std::string_view name) {
      if (!clashing.contains(ClashGroupOf(name)) || isFile(name)) return false;
      notFiles_.emplace(name);
      return true;
    });
  }

  // Each long name takes the first free value from its own hash on.
  for (std::string_view name : longNames) {
    const uint32_t hash = AliasHash(name);
    for (uint32_t k = 0; k < kAliasValues; ++k) {
      std::string alias = AliasWithValue(name, (hash + k) % kAliasValues);
      if (taken.insert(alias).second) {
        entries_.push_back({std::move(alias), std::string(name)});
        break;
      }
    }
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    byAlias_.emplace(entries_[i].alias, i);
    byHostName_.emplace(entries_[i].hostName, i);
  }
}

std::string_view DirectoryAliases::HostNameOf(std::string_view alias) const {
  const auto it = byAlias_.find(UpperDos(alias));
  return it == byAlias_.end() ? std::string_view()
                              : std::string_view(entries_[it->second].hostName);
}

DirectoryAliases::NoAlias DirectoryAliases::WhyNone(
    std::string_view hostName) const {
  if (IsHiddenName(hostName)) return NoAlias::kHidden;
  const std::string name(hostName);
  if (caseTwins_.contains(name)) return NoAlias::kCaseTwin;
  if (notFiles_.contains(name)) return NoAlias::kNotAFile;
  return NoAlias::kAllTaken;
}

std::string_view DirectoryAliases::AliasOf(std::string_view hostName) const {
  const auto it = byHostName_.find(std::string(hostName));
  return it == byHostName_.end() ? std::string_view()
                                 : std::string_view(entries_[it->second].alias);
}

}  // namespace tolvane
