// Bringing a test client's folder into shape just before its process starts:
// the folders the client and its Steward mod expect, the template's mod jars
// mirrored as links, the cached server resource packs linked in, the
// unattended client's `options.txt` keys and the target server in
// `servers.dat`. A folder prepared before is reconciled, not rebuilt.
// Blocking file work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varu::dev {

// The game files `prepare_client_folder` writes in a test client's folder.
inline constexpr std::string_view kClientOptionsFile = "options.txt";
inline constexpr std::string_view kClientServerListFile = "servers.dat";

struct ClientFolderPlan {
  std::filesystem::path folder;
  std::filesystem::path template_mods;  // the template instance's `mods`
  std::optional<std::filesystem::path> pack_cache;  // none: the client loads no server packs
  std::optional<std::int64_t> data_version;          // for the `version:` line
  std::string graphics_backend;                       // "vulkan" or "opengl"
  std::uint32_t fps = 60;
  std::string server_address;
  std::string server_name;
};

enum class ModPlacement { Kept, HardLink, SymbolicLink, Copy };

struct PlacedMod {
  std::string name;
  ModPlacement placement = ModPlacement::Kept;
};

// Runs the steps below in order and stops at the first error.
core::Status prepare_client_folder(const ClientFolderPlan& plan);

// Makes the folder, `mods`, `config/steward` and `quickPlay`, and removes the
// previous run's `config/steward/client-mcp.json`. Io naming the failed path.
core::Status ensure_client_dirs(const std::filesystem::path& folder);

// Makes `target` hold exactly the regular `*.jar` files of `source`: other
// entries go, a jar that already is the template's file (or has its size
// and time) stays, the rest is placed as a hard link, else a symbolic link,
// else a copy. Io naming the failed path.
core::Result<std::vector<PlacedMod>> sync_client_mods(const std::filesystem::path& source,
                                                      const std::filesystem::path& target);

// The new `options.txt` text: the managed keys set, other lines kept in
// place (blank ones dropped), missing managed keys appended, and a
// `version:` line first when there is none and the data version is known.
std::string merge_client_options(std::string_view previous, const ClientFolderPlan& plan);

}  // namespace varu::dev
