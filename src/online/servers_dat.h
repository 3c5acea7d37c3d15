// An instance's multiplayer server list, the game's `servers.dat` in its
// game folder: the entries the launcher understands, each with the tags it
// doesn't know kept for the write back. The file is read plain or gzip and
// written plain, visible entries first, hidden ones last.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/util/nbt.h"

namespace varu::online {

struct ServersDatEntry {
  std::string name;  // empty when missing or not a string
  std::string ip;    // trimmed, never empty
  std::optional<std::string> icon;
  std::optional<bool> accept_textures;
  bool hidden = false;
  std::vector<core::NbtEntry> other_tags;  // in the file's order
  bool operator==(const ServersDatEntry&) const = default;
};

// The entries of `servers.dat` in `game_dir`; none when the file is missing.
// An unreadable file is `Io` naming it; a damaged one `InvalidData` naming
// it. Blocking.
core::Result<std::vector<ServersDatEntry>> instance_servers_dat(const std::filesystem::path& game_dir);

// The entries of a file's bytes. A missing `servers`, or one that isn't a
// list, is an empty list; elements that aren't compounds or have no usable
// `ip` are skipped. Errors: the NBT reader's.
core::Result<std::vector<ServersDatEntry>> servers_dat_entries(std::string_view bytes);

// The bytes of a whole file; fails only on the NBT writer's limits.
core::Result<std::string> servers_dat_bytes(const std::vector<ServersDatEntry>& entries);

// One server compound; none when its `ip` is missing, not a string or
// blank.
std::optional<ServersDatEntry> entry_from_compound(const core::NbtCompound& compound);
core::NbtCompound entry_to_compound(const ServersDatEntry& entry);

}  // namespace varu::online
