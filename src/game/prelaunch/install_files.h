// The completeness check before a launch from installed files: every file
// the launch relies on is still a regular file of its recorded size, the
// natives folder holds its marker, a loader installer's processed record is
// in place with its files. Metadata only; nothing is hashed. An incomplete
// install is a plain false, never an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/util/paths.h"

namespace varu::game {

struct InstallChecklist {
  std::vector<std::filesystem::path> files;
  // Paired with `files` in order; a missing size accepts any size. The walk
  // stops at the shorter of the two.
  std::vector<std::optional<std::uint64_t>> sizes;
  std::optional<std::filesystem::path> extra_file;  // must be present when given (a managed Java)
  std::optional<std::filesystem::path> natives_dir;
  std::optional<std::pair<core::Paths, std::string>> processed;  // data layout, version id
  std::optional<std::filesystem::path> last_file;                // the logging configuration
};

// True when every item of the checklist is present. Blocking.
bool check_install_files(const InstallChecklist& list);

}  // namespace varu::game
