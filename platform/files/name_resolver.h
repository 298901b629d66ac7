// Finding the host spelling of a DOS name. The host tells small letters from
// capitals and DOS does not, so one DOS name may stand for several host
// names; the case rule says which of them the name means.
#pragma once

#include <string>
#include <string_view>

#include "platform/files/host_files.h"

namespace tolvane {

/// The case rule: of host names that spell the same DOS name `dosName`
/// (upper-cased), the one spelled in capitals wins, else the first in byte
/// order. True when `candidate` wins over `kept`.
bool SpellingWins(std::string_view candidate, std::string_view kept,
                  std::string_view dosName);

/// Looks DOS names up in host directories by the case rule.
class NameResolver {
 public:
  explicit NameResolver(HostFiles& host) : host_(host) {}

  /// The host spelling of `dosName` (one upper-cased component) in the host
  /// directory `hostDir`, or "" when there is none. A directory that may be
  /// searched but not read is tried for the name in capitals and in small
  /// letters. Raises the run-time error for a directory that cannot be read.
  std::string Resolve(const std::string& hostDir, const std::string& dosName);

 private:
  HostFiles& host_;
};

/// `name` under the host directory `dir`.
std::string JoinHostPath(const std::string& dir, const std::string& name);

}  // namespace tolvane
