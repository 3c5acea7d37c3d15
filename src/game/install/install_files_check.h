// Whether the files an installed game launches from are still there: present
// as regular files (links followed) with their recorded sizes. Looks only at
// metadata, never hashes, never touches the network.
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
  // Sizes paired with `files` in order, then `further_size`; absent: any size.
  std::vector<std::optional<std::uint64_t>> sizes;
  std::optional<std::uint64_t> further_size;
  bool check_extra_file = false;
  std::filesystem::path extra_file;
  std::optional<std::filesystem::path> natives_dir;  // must hold ".varu-natives"
  // A loader installer's run: its record must read and its files be in place.
  std::optional<std::pair<core::Paths, std::string>> processed_record;
  std::optional<std::filesystem::path> last_file;
};

// True when the install is complete; every file-system error answers false.
// Blocking.
bool check_install_files(const InstallChecklist& list);

// `check_install_files` on the blocking pool; `Io` "blocking task" when the
// job itself fails.
core::Result<bool> check_install_files_async(InstallChecklist list);

}  // namespace varu::game
