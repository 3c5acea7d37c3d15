// The settings sync around a game of an instance that takes part: before
// the game, `write_instance_settings` writes the store's shared settings
// into the instance (its `options.txt` values, server list, command history
// and saved hotbars) and records what it wrote in the instance's snapshot;
// after the game, `take_session_changes` compares the instance's files with
// the snapshot and takes what the game changed back into the store. The
// first write into an instance copies its own files aside once
// (`.varu/sync-backup`). Both answer a summary such as
// "12 options, 3 servers, hotbar.nbt", or none when the instance takes no
// part. Blocking; the launch runs them on the blocking pool, one at a time
// (under the game state's settings-sync lock), and a failure never stops a
// launch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/util/paths.h"
#include "game/instance/instance_config.h"

namespace varu::game::sync {

// Takes an earlier game's changes first when a snapshot is still there.
core::Result<std::optional<std::string>> write_instance_settings(const core::Paths& paths, std::string_view id,
                                                                 const InstanceConfig& instance,
                                                                 const std::filesystem::path& client_jar);
// Deletes the snapshot only after the store holds the game's changes (each
// store file written atomically): a take cut short by a kill or a failed
// write leaves the snapshot for the next pass, and taking one game twice
// writes the same values again. A damaged snapshot is logged and deleted.
core::Result<std::optional<std::string>> take_session_changes(const core::Paths& paths, std::string_view id,
                                                              const InstanceConfig& instance);

// Writes the bytes through a temporary sibling (not flushed) and a rename.
core::Status replace_file(const std::filesystem::path& path, std::string_view bytes);
// `replace_file` unless the file already holds exactly these bytes.
core::Status write_if_changed(const std::filesystem::path& path, std::string_view bytes);
// The `world_version` of the jar's `version.json` (read up to 1 MiB); none
// on every failure.
std::optional<std::int64_t> client_data_version(const std::filesystem::path& jar);

}  // namespace varu::game::sync
