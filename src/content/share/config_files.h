// The configuration files a sharer may put in a link: the candidates of an
// instance's game folder ("options.txt", then the files below "config/" and
// "defaultconfigs/" that the configuration-file rule accepts; symbolic links
// inside those folders are never offered), and the reading of the paths the
// user picked. Blocking file work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "content/share/spec.h"
#include "core/error.h"

namespace varu::content {

struct ConfigFile {
  std::string path;  // relative to the game folder, "/"-separated
  std::uint64_t size = 0;
  std::optional<std::string> refused;  // "not_text" or "too_large"
  bool operator==(const ConfigFile&) const = default;
};

// The candidates, "options.txt" first, then by path; at most 2,000. Fails
// only when a folder below config/ or defaultconfigs/ exists and can't be
// read.
core::Result<std::vector<ConfigFile>> list_config_files(const std::filesystem::path& game_dir);

// The picked files, in the set's order, as spec files. Refused: a path the
// rule refuses, or one that passes through a symbolic link below its first
// folder (`share_file_refused`); a file over 64 KiB (`share_file_too_large`);
// one that isn't text (`share_file_not_text`); more than 256 KiB in all
// (`share_files_too_large`). A file that can't be looked at or read is `Io`.
core::Result<std::vector<SpecFile>> read_picked_config_files(const std::filesystem::path& game_dir,
                                                             const std::set<std::string>& picked);

}  // namespace varu::content
