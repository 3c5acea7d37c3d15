// World snapshots of a dev server: its worlds (and on request its plugins'
// data folders) copied under a name into `<entry folder>/snapshots/<name>`,
// listed, restored into the server's files and deleted. A running server
// keeps running while a snapshot is taken: its saving is paused around the
// copy. A restore needs a stopped server, or restarts it around the copy.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/manager/dev_manager.h"
#include "dev/records/folder_trust.h"
#include "dev/records/snapshot_record.h"

namespace varu::dev {

// 1 to 64 ASCII letters, digits, '.', '_' or '-', not beginning with '.'.
core::Status validate_snapshot_name(std::string_view name);

// The snapshot itself: the worlds (and plugin data) of `files` into
// `<snapshots>/.<name>.tmp`, renamed to `<snapshots>/<name>` once complete,
// read through the server's held folder (`open_server_folder`; the store
// lies in the server's record folder) by `copy_tree_out`: every
// `session.lock` and whatever isn't a file, a folder or a link left out, a
// link kept as a link (never followed), a world or plugins folder that
// leads out of the server's folder refused, as is a folder on another
// mount inside (`mount_inside`) and a server whose last restore was cut
// short (`dev_restore_cut_short`).
// `trust`, when given, is asked of the held folder before anything in it
// is read (`require_folder_trust`).
core::Result<Snapshot> take_snapshot(const std::filesystem::path& files, const std::filesystem::path& snapshots,
                                     const std::string& name, bool plugin_data, bool while_running,
                                     const FolderTrustAsk* trust = nullptr);
// The snapshot's worlds (and plugin data) back into `files`, through its
// held folder: each copied to a fresh name beneath and exchanged with what
// stands at its name, which is then removed as itself; a name that leads
// out of the server's folder is refused (`leads_out_error`), and a mount
// inside what would be replaced refuses the restore before anything moves
// (`mount_inside`). A mark in the server's record folder stands from before
// the first exchange until after the last (`restore_cut_short`).
// `trust` as for `take_snapshot`.
core::Result<Snapshot> restore_snapshot_files(const std::filesystem::path& snapshot, const std::filesystem::path& files,
                                              const FolderTrustAsk* trust = nullptr);

// The snapshot whose restore into the server of `record_folder` was cut
// short (its worlds are then partly from it, partly from before), when one
// was; restoring it again is the way on.
std::optional<std::string> restore_cut_short(const std::filesystem::path& record_folder);
// The same said as a sentence with its way on, for the start's warnings.
std::optional<std::string> restore_cut_short_warning(const std::filesystem::path& record_folder);

// `save_limit`: how long a running server has to confirm "save-all flush".
// `trust_folder`: the user trusts the server's folder though others can
// change it (else such a folder refuses: `require_folder_trust`).
core::Result<Snapshot> create_snapshot(DevManager& manager, std::string_view id, const std::string& name,
                                       bool plugin_data,
                                       std::chrono::milliseconds save_limit = std::chrono::milliseconds(120000),
                                       bool trust_folder = false);
core::Result<std::vector<Snapshot>> list_server_snapshots(DevManager& manager, std::string_view id);

struct RestoreOutcome {
  Snapshot snapshot;
  bool restarted = false;
  std::uint64_t ms = 0;
};
core::Result<RestoreOutcome> restore_snapshot(DevManager& manager, std::string_view id, const std::string& name,
                                              bool restart, bool trust_folder = false);
core::Status delete_snapshot(DevManager& manager, std::string_view id, const std::string& name);

nlohmann::ordered_json restore_outcome_json(const RestoreOutcome& outcome);

}  // namespace varu::dev
