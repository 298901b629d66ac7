// SPDX-License-Identifier: MIT
#include "platform/files/name_resolver.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/files/dos_paths.h"
#include "platform/files/host_errors.h"

namespace tolvane {

bool SpellingWins(std::string_view candidate, std::string_view kept,
                  std::string_view dosName) {
  if (kept == dosName) return false;
  return candidate == dosName || candidate < kept;
}

std::string JoinHostPath(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

namespace {

/// FNV-1a over the name with ASCII letters folded to capitals, so every
/// spelling of one DOS name lands on the same chain.
size_t FoldedHash(std::string_view name) {
  uint64_t hash = 14695981039346656037ULL;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(UpperDosChar(c));
    hash = (hash ^ byte) * 1099511628211ULL;
  }
  return static_cast<size_t>(hash);
}

}  // namespace

std::string_view DirectoryNames::NameAt(uint32_t slot) const {
  return std::string_view(names_.c_str() + (slot - 2) + 1);
}

bool DirectoryNames::Holds(uint32_t slot, std::string_view hostName) const {
  // The held name's length is measured no further than the one sought.
  const char* held = names_.c_str() + (slot - 2) + 1;
  return ::strnlen(held, hostName.size() + 1) == hostName.size() &&
         std::memcmp(held, hostName.data(), hostName.size()) == 0;
}

size_t DirectoryNames::SlotOf(std::string_view hostName) const {
  const size_t mask = slots_.size() - 1;
  size_t free = slots_.size();
  for (size_t i = FoldedHash(hostName) & mask;; i = (i + 1) & mask) {
    const uint32_t slot = slots_[i];
    if (slot == kEmpty) return free != slots_.size() ? free : i;
    if (slot == kRemoved) {
      if (free == slots_.size()) free = i;
    } else if (Holds(slot, hostName)) {
      return i;
    }
  }
}

void DirectoryNames::Rehash(size_t size) {
  std::vector<uint32_t> old;
  old.swap(slots_);
  slots_.assign(size, kEmpty);
  used_ = live_;
  const size_t mask = size - 1;
  for (uint32_t slot : old) {
    if (slot == kEmpty || slot == kRemoved) continue;
    size_t i = FoldedHash(NameAt(slot)) & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void DirectoryNames::Grow() { Rehash(slots_.empty() ? 16 : slots_.size() * 2); }

void DirectoryNames::Reserve(size_t count) {
  size_t size = slots_.empty() ? 16 : slots_.size();
  while (count * 2 > size) size *= 2;
  if (size != slots_.size()) Rehash(size);
}

bool DirectoryNames::Add(std::string_view hostName) {
  // At most half the slots in use keeps every chain short.
  if ((used_ + 1) * 2 > slots_.size()) Grow();
  const size_t i = SlotOf(hostName);
  const uint32_t slot = slots_[i];
  if (slot != kEmpty && slot != kRemoved) return false;  // already there
  if (slot == kEmpty) ++used_;
  slots_[i] = static_cast<uint32_t>(names_.size() + 2);
  names_ += kLive;
  names_.append(hostName);
  names_ += '\0';
  ++live_;
  return true;
}

bool DirectoryNames::Remove(std::string_view hostName) {
  if (slots_.empty()) return false;
  const size_t i = SlotOf(hostName);
  const uint32_t slot = slots_[i];
  if (slot == kEmpty || slot == kRemoved) return false;
  slots_[i] = kRemoved;
  names_[slot - 2] = kGone;
  --live_;
  return true;
}

std::string DirectoryNames::Find(std::string_view dosName) const {
  if (slots_.empty()) return "";
  const size_t mask = slots_.size() - 1;
  std::string_view best;
  for (size_t i = FoldedHash(dosName) & mask; slots_[i] != kEmpty;
       i = (i + 1) & mask) {
    const uint32_t slot = slots_[i];
    if (slot == kRemoved) continue;
    const std::string_view name = NameAt(slot);
    if (!SameDosName(name, dosName)) continue;
    if (best.empty() || SpellingWins(name, best, dosName)) best = name;
  }
  return std::string(best);
}

std::vector<std::string_view> DirectoryNames::Names() const {
  std::vector<std::string_view> names;
  names.reserve(live_);
  for (size_t at = 0; at < names_.size();) {
    const std::string_view name(names_.c_str() + at + 1);
    if (names_[at] == kLive) names.push_back(name);
    at += name.size() + 2;
  }
  return names;
}

namespace {

/// True when a name joining or leaving a directory can move an alias: a
/// long name, or an 8.3 name that may be spelled like one. A hidden name
/// has no alias and takes none.
bool TakesPartInAliases(std::string_view hostName) {
  return !IsHiddenName(hostName) &&
         (!IsShortName(hostName) || hostName.find('~') != std::string::npos);
}

}  // namespace

void KnownDirectory::AddListed(std::string_view hostName) {
  if (!names_.Add(hostName)) {
    repeated_.emplace_back(hostName);
  } else if (TakesPartInAliases(hostName)) {
    ++aliasNames_;
    aliasesSettled_ = false;
  }
}

void KnownDirectory::Add(std::string_view hostName) {
  if (names_.Add(hostName) && TakesPartInAliases(hostName)) {
    ++aliasNames_;
    aliasesSettled_ = false;
  }
}

void KnownDirectory::Remove(std::string_view hostName) {
  if (names_.Remove(hostName) && TakesPartInAliases(hostName)) {
    --aliasNames_;
    aliasesSettled_ = false;
  }
  // Which of the names listed alike has gone cannot be known: none is
  // counted again.
  std::erase(repeated_, hostName);
}

const DirectoryAliases& KnownDirectory::Aliases() {
  if (!aliasesSettled_) {
    // 8.3 names without a '~', and hidden names, settle no alias: a
    // directory of nothing else has none, whatever it holds.
    aliases_ = aliasNames_ == 0 ? DirectoryAliases()
                                : DirectoryAliases(names_.Names(), isFile_);
    aliasesSettled_ = true;
  }
  return aliases_;
}

std::string KnownDirectory::Find(std::string_view dosName) {
  std::string found = names_.Find(dosName);
  // Every alias holds a '~'; no other name needs the aliases settled.
  if (found.empty() && dosName.find('~') != std::string_view::npos) {
    found = std::string(Aliases().HostNameOf(dosName));
  }
  return found;
}

std::string NameResolver::Spell(const std::string& hostDir,
                                const std::string& dosName) {
  absent_.clear();
  const std::string key = JoinHostPath(hostDir, dosName);
  const auto used = used_.find(key);
  if (used != used_.end()) return used->second;
  std::string spelling = Resolve(hostDir, dosName);
  if (spelling.empty()) spelling = LowerDos(dosName);
  used_.emplace(key, spelling);
  return spelling;
}

void NameResolver::Added(const std::string& hostPath) {
  const auto it = directories_.find(DirName(hostPath));
  if (it != directories_.end()) it->second.Add(BaseName(hostPath));
}

void NameResolver::Removed(const std::string& hostPath) {
  const auto it = directories_.find(DirName(hostPath));
  if (it != directories_.end()) it->second.Remove(BaseName(hostPath));
}

std::string NameResolver::FirstThatExists(
    const std::string& hostDir, std::initializer_list<std::string> spellings) {
  std::string last;
  for (const std::string& spelling : spellings) {
    // A name already in small letters is asked for once.
    if (spelling == last) continue;
    last = spelling;
    struct stat status;
    const std::string path = JoinHostPath(hostDir, spelling);
    const int rc = host_.Lstat(path, &status);
    absent_.clear();
    if (rc == 0) return spelling;
    // Only an absent name is absent: a status call refused (a directory
    // the runner may not search) says so, and why.
    if (rc != -ENOENT) {
      RaiseHostError(rc, HostUse::kDirectory, "looking up", path);
    }
    absent_ = path;
  }
  return "";
}

int NameResolver::Read(const std::string& hostDir, KnownDirectory** directory) {
  std::vector<std::string> names;
  std::unique_ptr<StatusesRead> statuses;
  if (const int rc = host_.ReadDirectory(hostDir, &names, &statuses); rc < 0) {
    return rc;
  }
  KnownDirectory& known = directories_[hostDir] = KnownDirectory();
  known.SetStatusesRead(std::move(statuses));
  known.Reserve(names.size());
  for (const std::string& name : names) known.AddListed(name);
  // A name that has vanished is no file; one whose status cannot be had
  // keeps its part.
  known.SetFileTest([this, hostDir](std::string_view name) {
    struct stat status;
    const int rc =
        host_.Lstat(JoinHostPath(hostDir, std::string(name)), &status);
    return rc == 0 ? S_ISREG(status.st_mode) : rc != -ENOENT;
  });
  *directory = &known;
  return 0;
}

KnownDirectory& NameResolver::Directory(const std::string& hostDir) {
  if (const auto known = directories_.find(hostDir);
      known != directories_.end()) {
    return known->second;
  }
  KnownDirectory* directory = nullptr;
  if (const int rc = Read(hostDir, &directory); rc < 0) {
    RaiseHostError(rc, HostUse::kDirectory, "reading", hostDir);
  }
  return *directory;
}

std::string NameResolver::Resolve(const std::string& hostDir,
                                  const std::string& dosName) {
  const auto known = directories_.find(hostDir);
  if (known != directories_.end()) {
    std::string found = known->second.Find(dosName);
    if (!found.empty()) return found;
    // Not there when the directory was read, nor made by the program since.
    // Another program may have made it since, most likely in capitals or in
    // small letters: when a status call finds an entry, the directory is
    // read again for its spelling.
    if (FirstThatExists(hostDir, {dosName, LowerDos(dosName)}).empty()) {
      return "";
    }
  }
  KnownDirectory* directory = nullptr;
  const int rc = Read(hostDir, &directory);
  if (rc == -EACCES || rc == -EPERM) {
    // A directory that may be searched but not read: a status call for the
    // two spellings a name is most likely to have is all there is.
    return FirstThatExists(hostDir, {dosName, LowerDos(dosName)});
  }
  if (rc < 0) RaiseHostError(rc, HostUse::kDirectory, "reading", hostDir);
  return directory->Find(dosName);
}

}  // namespace tolvane
