// SPDX-License-Identifier: MIT
// DOS names taken apart against a working directory: a full path on drive
// C: of at most 129 characters with no empty or forbidden component, or run-
// time error 64, 68 or 76. The listing's 8.3 rule is fed the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/files/dos_paths.h"
#include "platform/interpreter/dir_listing.h"
#include "platform/run_time_error.h"

namespace {

const std::string kWorkingDir = "/srv/bbs screens/My+Art";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);

  if (tolvane::ListingKey key; tolvane::ListingKeyOf(name, &key)) {
    const std::string dosName = tolvane::DosNameOfKey(key);
    FUZZ_CHECK(key[0] != ' ' && dosName.size() <= tolvane::kEntryWidth);
    FUZZ_CHECK(dosName.size() <= name.size());
  }
  tolvane::DriveOf(name);

  tolvane::DosPath path;
  try {
    path = tolvane::ParseDosPath(name, kWorkingDir);
  } catch (const tolvane::RunTimeError& error) {
    FUZZ_CHECK(tolvane::fuzz::IsDosPathError(error.number()));
    return 0;
  }
  FUZZ_CHECK(path.full.rfind("C:\\", 0) == 0);
  FUZZ_CHECK(path.knownHost.size() <= path.parts.size());
  for (size_t i = 0; i < path.parts.size(); ++i) {
    const std::string& part = path.parts[i];
    FUZZ_CHECK(!part.empty() && part != "." && part != "..");
    FUZZ_CHECK(part.find('\\') == std::string::npos);
    // Parts of the name itself (not of the host's working directory) hold
    // no blank, no slash and no character DOS forbids, and end in no dot.
    if (i >= path.knownHost.size()) {
      FUZZ_CHECK(part.find_first_of(" /\"+,:;<=>[]|*?") == std::string::npos);
      FUZZ_CHECK(part.back() != '.');
      for (unsigned char c : part) FUZZ_CHECK(c >= 0x20);
    }
  }
  // An absolute name is limited as a whole.
  const bool absolute =
      name.find_first_not_of(' ') != std::string_view::npos &&
      (name.substr(tolvane::DriveOf(name) != 0 ? 2 : 0, 1) == "\\" ||
       name.substr(tolvane::DriveOf(name) != 0 ? 2 : 0, 1) == "/");
  if (absolute) FUZZ_CHECK(path.full.size() <= tolvane::kMaxFullPathLength);
  return 0;
}
