// SPDX-License-Identifier: MIT
// The status calls begun with the read of a large directory: the threads
// that look each part's names up as it arrives, and the answers a listing
// takes from them in its own order.
#include "platform/files/statuses_along_the_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/files/dos_names.h"
#include "platform/files/posix_calls.h"
#include "platform/files/posix_status_calls.h"

namespace tolvane {

StatusesAlongTheRead::StatusesAlongTheRead(
    PosixFd dirFd, std::shared_ptr<PosixHostFiles::Changes> changes)
    : dirFd_(std::move(dirFd)), changes_(std::move(changes)) {
  ++changes_->watching;
  seen_ = changes_->paths.size();
  // A file open already may be changed through its descriptor.
  for (const auto& [fd, path] : changes_->open) touched_.push_back(path);
}

StatusesAlongTheRead::~StatusesAlongTheRead() {
  Stop();
  if (--changes_->watching == 0) changes_->paths.clear();
  dirFd_.Close();
}

void StatusesAlongTheRead::Add(std::vector<std::string_view> names) {
  if (names.empty()) return;
  auto part = std::make_unique<Part>();
  std::size_t bytes = 0;
  for (const std::string_view name : names) bytes += name.size() + 1;
  part->names.reserve(bytes);
  part->offsets.reserve(names.size());
  for (const std::string_view name : names) {
    part->offsets.push_back(static_cast<uint32_t>(part->names.size()));
    part->names.append(name);
    part->names += '\0';
  }
  part->looked = std::make_unique<Looked[]>(names.size());
  {
    const std::lock_guard<std::mutex> hold(lock_);
    parts_.push_back(std::move(part));
    count_ += names.size();
  }
  more_.notify_all();
  StartWorkers();
}

void StatusesAlongTheRead::ReadWhole() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    whole_ = true;
  }
  more_.notify_all();
}

void StatusesAlongTheRead::StartWorkers() {
  // The processors are asked for once a read, not once a part.
  if (processors_ == 0) processors_ = UsableProcessors();
  const unsigned wanted = StatusThreads(count_, processors_) - 1;
  if (crew_.size() >= wanted || cannotStart_) return;
  cannotStart_ = crew_.StartUpTo(
                     wanted, [this] { Work(Waiting::kForMoreNames); }) < wanted;
}

void StatusesAlongTheRead::Work(Waiting waiting) noexcept {
  const bool waits = waiting == Waiting::kForMoreNames;
  for (;;) {
    Part* part = nullptr;
    std::size_t begin = 0;
    std::size_t end = 0;
    {
      std::unique_lock<std::mutex> hold(lock_);
      for (;;) {
        while (claimPart_ < parts_.size() &&
               claimName_ == parts_[claimPart_]->offsets.size()) {
          ++claimPart_;
          claimName_ = 0;
        }
        if (stop_) return;
        if (claimPart_ < parts_.size()) break;
        if (whole_ || !waits) return;
        more_.wait(hold);
      }
      part = parts_[claimPart_].get();
      begin = claimName_;
      end = std::min(part->offsets.size(), begin + kStatusesPerClaim);
      claimName_ = end;
    }
    for (std::size_t i = begin; i < end; ++i) {
      if (waits && taken_.test(std::memory_order_relaxed)) return;
      LookUp(part->names.c_str() + part->offsets[i], part->looked[i]);
    }
  }
}

void StatusesAlongTheRead::LookUp(const char* name, Looked& looked) const {
  struct stat status;
  const int rc =
      Result(::fstatat(dirFd_.get(), name, &status, AT_SYMLINK_NOFOLLOW));
  looked.result = static_cast<int16_t>(rc);
  if (rc == 0) {
    looked.mode = static_cast<uint16_t>(status.st_mode);
    looked.size = status.st_size;
    looked.modified = status.st_mtime;
  }
  looked.linked = rc == 0 && !S_ISDIR(status.st_mode) && status.st_nlink > 1;
  looked.done.test_and_set(std::memory_order_release);
}

void StatusesAlongTheRead::Taken() {
  taken_.test_and_set(std::memory_order_relaxed);
  {
    const std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  more_.notify_all();
}

void StatusesAlongTheRead::Stop() {
  Taken();
  crew_.Join();
}

std::vector<std::string_view> StatusesAlongTheRead::TouchedNames() const {
  std::vector<std::string_view> names;
  auto add = [&names](std::string_view path) {
    for (std::size_t at = 0; at < path.size();) {
      const std::size_t end = std::min(path.find('/', at), path.size());
      if (end > at) names.push_back(path.substr(at, end - at));
      at = end + 1;
    }
  };
  for (const std::string& path : touched_) add(path);
  for (std::size_t i = seen_; i < changes_->paths.size(); ++i) {
    add(changes_->paths[i]);
  }
  return names;
}

/// The answers of a listing from the calls begun with the read: each name
/// of the listing is matched to its place in the read, or looked up when
/// taken.
class StatusesAlongTheRead::Answers : public PendingStatuses {
 public:
  Answers(StatusesAlongTheRead& read,
          const std::vector<std::string_view>& names)
      : read_(read), names_(names) {}

  void Take(const std::vector<uint32_t>& positions,
            std::vector<EntryStatus>* statuses) override {
    // The names no thread has claimed are shared out as before; then every
    // name not looked up yet is looked up here: a thread still at one
    // finishes it, but is not waited for.
    read_.Work(Waiting::kNever);
    read_.Taken();
    const std::vector<const Looked*> found = Match();
    const std::vector<std::string_view> touched = read_.TouchedNames();
    // The lengths of the names touched: most names of a large directory
    // are told apart from all of them by that alone.
    std::vector<bool> touchedLength;
    for (const std::string_view name : touched) {
      if (touchedLength.size() <= name.size()) {
        touchedLength.resize(name.size() + 1);
      }
      touchedLength[name.size()] = true;
    }
    statuses->clear();
    statuses->reserve(positions.size());
    std::string buffer;
    for (const uint32_t position : positions) {
      const Looked* looked = found[position];
      const std::string_view name = names_[position];
      const bool afresh =
          looked == nullptr || !looked->done.test(std::memory_order_acquire) ||
          looked->linked ||
          (name.size() < touchedLength.size() && touchedLength[name.size()] &&
           std::any_of(touched.begin(), touched.end(),
                       [name](std::string_view touchedName) {
                         return SameDosName(name, touchedName);
                       }));
      statuses->push_back(afresh ? StatusOf(read_.dirFd_.get(), name, buffer)
                                 : looked->Status());
      if (EndsTheAnswers(statuses->back())) break;
    }
  }

 private:
  /// The answer from the read for each of the names, or null. The names
  /// read come first and in the order read, so one pass over both matches
  /// them; a name not among those read from there on was added since, and
  /// so is every name after it.
  std::vector<const Looked*> Match() const {
    std::vector<const Looked*> found(names_.size(), nullptr);
    const auto& parts = read_.parts_;
    std::size_t part = 0;
    std::size_t at = 0;
    auto nameAt = [&parts](std::size_t p, std::size_t i) {
      return std::string_view(parts[p]->names.c_str() + parts[p]->offsets[i]);
    };
    for (std::size_t i = 0; i < names_.size() && part < parts.size(); ++i) {
      // Names read but removed since are passed over.
      std::size_t p = part;
      std::size_t j = at;
      while (p < parts.size() && nameAt(p, j) != names_[i]) {
        if (++j == parts[p]->offsets.size()) {
          ++p;
          j = 0;
        }
      }
      if (p == parts.size()) break;
      found[i] = &parts[p]->looked[j];
      part = p;
      at = j + 1;
      if (at == parts[part]->offsets.size()) {
        ++part;
        at = 0;
      }
    }
    return found;
  }

  StatusesAlongTheRead& read_;
  const std::vector<std::string_view>& names_;
};

std::unique_ptr<PendingStatuses> StatusesAlongTheRead::Start(
    const std::vector<std::string_view>& names) {
  return std::make_unique<Answers>(*this, names);
}

}  // namespace tolvane
