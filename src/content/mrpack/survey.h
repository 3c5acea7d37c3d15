// How far an instance's game folder agrees with one version of its modpack:
// the pack files present and intact, missing, or different, and the
// override files that differ, with a modpack record rebuilt from the
// version. Only reads; the files are hashed in parallel. Blocking.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "content/mrpack/record.h"

namespace varu::content {

struct PackSurvey {
  PackRecord record;
  std::size_t matching = 0;
  std::vector<std::string> missing;           // pack paths
  std::vector<std::string> differs;           // instance names (maybe ".disabled")
  std::vector<std::string> changed_overrides;  // instance names
};

struct FileMatches {};
struct FileAbsent {};
struct FileDiffers {
  std::string name;
};
using FileCheck = std::variant<FileMatches, FileAbsent, FileDiffers>;

PackSurvey survey_pack_files(const std::filesystem::path& game_dir, const PackInfo& pack,
                             const std::map<std::string, std::string>& override_hashes,
                             const std::optional<PackLink>& link);

}  // namespace varu::content
