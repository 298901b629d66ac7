#include "platform/files/name_resolver.h"

#include <cerrno>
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

std::string NameResolver::Resolve(const std::string& hostDir,
                                  const std::string& dosName) {
  std::vector<std::string> names;
  const int rc = host_.ListDirectory(hostDir, &names);
  if (rc == -EACCES || rc == -EPERM) {
    // A directory that may be searched but not read: try the two spellings
    // a name is most likely to have.
    for (const std::string& guess : {dosName, LowerDos(dosName)}) {
      struct stat status;
      if (host_.Lstat(JoinHostPath(hostDir, guess), &status) == 0) {
        return guess;
      }
    }
    return "";
  }
  if (rc < 0) RaiseHostError(rc, HostUse::kDirectory);
  std::string best;
  for (const std::string& name : names) {
    if (UpperDos(name) != dosName) continue;
    if (best.empty() || SpellingWins(name, best, dosName)) best = name;
  }
  return best;
}

}  // namespace tolvane
