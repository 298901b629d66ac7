// SPDX-License-Identifier: MIT
#include "platform/files/dos_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/files/dos_files_shared.h"
#include "platform/files/host_errors.h"
#include "platform/files/name_resolver.h"
#include "platform/run_time_error.h"

namespace tolvane {

namespace {

static_assert(kNameFieldWidth == 8 &&
              sizeof(ListingKey) - kNameFieldWidth <= 4);

/// A host name that may be listed, held in 16 bytes, since a directory may
/// hold thousands and they are put in order: its 8.3 key (for a long name,
/// its alias's key) as two big-endian numbers, so that keys compare in byte
/// order in two steps, and where the name stands among the directory's
/// names (its host spelling, and where its status is looked up).
class Candidate {
 public:
  Candidate() = default;
  Candidate(const ListingKey& key, uint32_t position, bool aliased)
      : position_(position | (aliased ? kAliased : 0)) {
    for (size_t i = 0; i < kNameFieldWidth; ++i) {
      head_ = head_ << 8 | static_cast<unsigned char>(key[i]);
    }
    for (size_t i = kNameFieldWidth; i < key.size(); ++i) {
      tail_ = tail_ << 8 | static_cast<unsigned char>(key[i]);
    }
  }
  ListingKey Key() const {
    ListingKey key;
    for (size_t i = 0; i < kNameFieldWidth; ++i) {
      key[i] = static_cast<char>(head_ >> (8 * (kNameFieldWidth - 1 - i)));
    }
    for (size_t i = kNameFieldWidth; i < key.size(); ++i) {
      key[i] = static_cast<char>(tail_ >> (8 * (key.size() - 1 - i)));
    }
    return key;
  }
  bool SameKey(const Candidate& other) const {
    return head_ == other.head_ && tail_ == other.tail_;
  }
  /// Key order; names of one key in the order the directory gave them.
  bool operator<(const Candidate& other) const {
    if (head_ != other.head_) return head_ < other.head_;
    if (tail_ != other.tail_) return tail_ < other.tail_;
    return position_ < other.position_;
  }
  uint32_t position() const { return position_ & ~kAliased; }
  bool aliased() const { return (position_ & kAliased) != 0; }
  std::string_view Host(const std::vector<std::string_view>& names) const {
    return names[position()];
  }

 private:
  static constexpr uint32_t kAliased = 1u << 31;
  uint64_t head_ = 0;
  uint32_t tail_ = 0;
  uint32_t position_ = 0;
};
static_assert(sizeof(Candidate) == 16);

/// Why a long name without an alias is not listed.
Unlisted UnlistedFor(DirectoryAliases::NoAlias why) {
  switch (why) {
    case DirectoryAliases::NoAlias::kHidden:
      return Unlisted::kHidden;
    case DirectoryAliases::NoAlias::kCaseTwin:
      return Unlisted::kCaseTwin;
    case DirectoryAliases::NoAlias::kNotAFile:
      return Unlisted::kNotAFile;
    case DirectoryAliases::NoAlias::kAllTaken:
      break;
  }
  return Unlisted::kNoAlias;
}

/// The host names of `directory` that a listing may show, in key order:
/// each valid 8.3 name, and each long name under its alias. Hidden names
/// are neither. The others go to `unlisted`, when given.
std::vector<Candidate> CandidatesOf(const std::vector<std::string_view>& names,
                                    const DirectoryAliases& aliases,
                                    std::vector<UnlistedName>* unlisted) {
  std::vector<Candidate> candidates;
  candidates.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string_view hostName = names[i];
    ListingKey key;
    bool aliased = false;
    if (!ListingKeyOf(hostName, &key)) {
      const std::string_view alias = aliases.AliasOf(hostName);
      if (alias.empty() || !ListingKeyOf(alias, &key)) {
        if (unlisted != nullptr) {
          unlisted->push_back(
              {std::string(hostName), UnlistedFor(aliases.WhyNone(hostName))});
        }
        continue;
      }
      aliased = true;
    }
    candidates.emplace_back(key, static_cast<uint32_t>(i), aliased);
  }
  // Some file systems give a directory's names newest first, which is name
  // order backwards for screens made in order: such a list is turned
  // round first, so that the sort finds it in order, or nearly so.
  std::size_t backwards = 0;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    if (candidates[i] < candidates[i - 1]) ++backwards;
  }
  if (backwards > candidates.size() / 2) {
    std::reverse(candidates.begin(), candidates.end());
  }
  std::sort(candidates.begin(), candidates.end());
  return candidates;
}

/// One DOS name may stand for several host names that differ only in case;
/// it is listed once, as the one the file services find: the spelling in
/// capitals, else the first in byte order. The spellings of one key stand
/// side by side; the chosen one is kept in their place, the others go to
/// `unlisted` when given.
void KeepChosenSpellings(const std::vector<std::string_view>& names,
                         std::vector<Candidate>& candidates,
                         std::vector<UnlistedName>* unlisted) {
  size_t kept = 0;
  for (size_t i = 0; i < candidates.size();) {
    const size_t first = i;
    size_t best = i;
    std::string spelled;
    for (++i; i < candidates.size() && candidates[i].SameKey(candidates[best]);
         ++i) {
      if (spelled.empty()) spelled = DosNameOfKey(candidates[best].Key());
      if (SpellingWins(candidates[i].Host(names), candidates[best].Host(names),
                       spelled)) {
        best = i;
      }
    }
    for (size_t j = first; unlisted != nullptr && j < i; ++j) {
      if (j != best) {
        unlisted->push_back(
            {std::string(candidates[j].Host(names)), Unlisted::kCaseTwin});
      }
    }
    candidates[kept++] = candidates[best];
  }
  candidates.resize(kept);
}

/// Why a name of status `mode` is not listed, or nothing when it is: only
/// regular files and directories are DOS entries; links, FIFOs, sockets
/// and devices are left out, and an alias stands for files only.
std::optional<Unlisted> UnlistedByMode(mode_t mode, bool aliased) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) {
    return aliased ? std::optional(Unlisted::kDirectory) : std::nullopt;
  }
  return S_ISLNK(mode) ? Unlisted::kLink : Unlisted::kNotAFile;
}

}  // namespace

DosDirectory::DosDirectory(HostFiles& host, DosLookup& names)
    : host_(host), names_(names) {}

std::vector<DirectoryEntry> DosDirectory::ListDirectory(
    const std::string& hostDir, std::vector<UnlistedName>* unlisted) {
  // The names the lookups read: one pass over the directory serves both.
  KnownDirectory& directory = names_.Resolver().Directory(hostDir);
  const std::vector<std::string_view> names = directory.Names();
  // The status calls began with the read of a large directory, for its
  // first listing; else they begin now, while the names are settled into
  // the listing's. They are taken in its order below.
  std::unique_ptr<StatusesRead> read = directory.TakeStatusesRead();
  std::unique_ptr<PendingStatuses> pending =
      read != nullptr ? read->Start(names)
                      : host_.StartLstatEntries(hostDir, names);
  std::vector<Candidate> candidates =
      CandidatesOf(names, directory.Aliases(), unlisted);
  KeepChosenSpellings(names, candidates, unlisted);

  std::vector<DirectoryEntry> entries;
  // The root has no entries for itself and its parent.
  if (hostDir != "/") {
    const std::string prefix = hostDir.ends_with('/') ? hostDir : hostDir + "/";
    struct stat status {};
    if (const int rc = host_.Lstat(hostDir, &status); rc == -ENOENT) {
      Raise(err::kPathNotFound, Cause("listing", hostDir, AbsentReason()));
    } else if (rc < 0) {
      RaiseHostError(rc, HostUse::kDirectory, "listing", hostDir);
    }
    entries.push_back({.key = NameFieldKey("."),
                       .directory = true,
                       .modified = status.st_mtime});
    // A parent that has vanished is still listed.
    if (const int rc = host_.Lstat(prefix + "..", &status); rc == -ENOENT) {
      status = {};
    } else if (rc < 0) {
      RaiseHostError(rc, HostUse::kDirectory, "listing", prefix + "..");
    }
    entries.push_back({.key = NameFieldKey(".."),
                       .directory = true,
                       .modified = status.st_mtime});
  }

  std::vector<EntryStatus> statuses;
  {
    std::vector<uint32_t> chosen;
    chosen.reserve(candidates.size());
    for (const Candidate& candidate : candidates) {
      chosen.push_back(candidate.position());
    }
    pending->Take(chosen, &statuses);
  }
  // Answered: what the calls held goes before the entries are made.
  pending.reset();
  read.reset();
  entries.reserve(entries.size() + statuses.size());
  for (size_t i = 0; i < statuses.size(); ++i) {
    const EntryStatus& entry = statuses[i];
    const Candidate& candidate = candidates[i];
    if (entry.result < 0 && entry.result != -ENOENT) {
      RaiseHostError(entry.result, HostUse::kDirectory, "listing",
                     JoinHostPath(hostDir, std::string(candidate.Host(names))));
    }
    const std::optional<Unlisted> left =
        entry.result == -ENOENT
            ? Unlisted::kVanished
            : UnlistedByMode(entry.mode, candidate.aliased());
    if (left) {
      if (unlisted != nullptr) {
        unlisted->push_back({std::string(candidate.Host(names)), *left});
      }
    } else if (S_ISREG(entry.mode)) {
      entries.push_back({.key = candidate.Key(),
                         .size = static_cast<uint64_t>(entry.size),
                         .modified = entry.modified});
    } else {
      entries.push_back({.key = candidate.Key(),
                         .directory = true,
                         .modified = entry.modified});
    }
  }
  return entries;
}

std::string DosDirectory::ListedName(const std::string& name) {
  const DosEntry entry = names_.Resolve(name);
  if (!entry.exists || !S_ISREG(entry.status.st_mode)) return "";
  const std::string& host = entry.host;
  const std::string hostName = BaseName(host);
  ListingKey key;
  if (ListingKeyOf(hostName, &key)) return DosNameOfKey(key);
  return std::string(
      names_.Resolver().Directory(DirName(host)).Aliases().AliasOf(hostName));
}

std::vector<std::string> DosDirectory::Spellings(const std::string& name) {
  // Only the spelling is needed: the status of the file is not asked for.
  const std::string host =
      names_.Resolve(name, DosLookup::Look::kSpellingOnly).host;
  const std::string dosName = BaseName(host);
  const KnownDirectory* directory = names_.Resolver().Known(DirName(host));
  if (directory == nullptr) return {BaseName(host)};
  std::vector<std::string> spellings;
  for (const std::string_view hostName : directory->Names()) {
    if (SameDosName(hostName, dosName)) spellings.emplace_back(hostName);
  }
  for (const std::string& hostName : directory->Repeated()) {
    if (SameDosName(hostName, dosName)) spellings.push_back(hostName);
  }
  std::sort(spellings.begin(), spellings.end());
  return spellings;
}

namespace {

/// Raises, as a failure of `use` on `hostPath`, when the program may not
/// change its directory.
void CheckDirectoryWritable(HostFiles& host, const std::string& hostPath,
                            HostUse use, std::string_view doing) {
  if (const int rc = host.Access(DirName(hostPath), W_OK | X_OK); rc < 0) {
    RaiseHostError(rc, use, doing, hostPath);
  }
}

}  // namespace

void DosDirectory::CheckCanCreate(const std::string& name) {
  CheckDirectoryWritable(host_, names_.HostPath(name), HostUse::kCreate,
                         "creating");
}

void DosDirectory::CheckCanReplace(const std::string& name) {
  CheckDirectoryWritable(host_, names_.HostPath(name), HostUse::kRename,
                         "replacing");
}

uint64_t DosDirectory::BytesFree(const std::string& hostDir) {
  uint64_t bytes = 0;
  return host_.FreeSpace(hostDir, &bytes) == 0 ? bytes : 0;
}

}  // namespace tolvane
