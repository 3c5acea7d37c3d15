// A dev server's snapshot record, `snapshot.json` in the snapshot's own
// folder: its name, when it was taken, its size, the worlds it holds and
// whether plugin data and a running server were involved. Also the walks
// over a snapshots folder (the records, newest first) and over a server's
// game files (the folders that are worlds, by their `level.dat`).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/util/beneath.h"

namespace varu::dev {

struct Snapshot {
  std::string name;
  std::string created_at;  // RFC 3339, UTC
  std::uint64_t size_bytes = 0;
  std::vector<std::string> worlds;
  bool plugin_data = false;
  bool while_running = false;
  bool operator==(const Snapshot&) const = default;
};

// All six keys required ("missing field `{}`"), a repeated key refused,
// unknown keys skipped; `Json` with context "snapshot.json".
core::Result<Snapshot> read_snapshot_record(std::string_view bytes);
// The record's object, the six keys in order.
nlohmann::ordered_json snapshot_record_json(const Snapshot& snapshot);
// Pretty-printed, the six keys in order.
core::Result<std::string> encode_snapshot_record(const Snapshot& snapshot);

// The readable records of a snapshots folder, newest `createdAt` first;
// folders without a good record and hidden folders (a snapshot still being
// made) are passed over, an unlistable folder gives none.
std::vector<Snapshot> list_snapshots(const std::filesystem::path& snapshots_folder);

// The folders directly in the held game files folder `files` that hold a
// regular `level.dat`, in listing order: a link (to a folder or in place of
// `level.dat`) is none, even one leading inside; an unlistable folder
// gives none. A restore's copy of a world (`restore_copy_name`) is none.
std::vector<std::string> list_worlds(const core::FolderHandle& files);

// The name a restore copies a world `world` to beside it before exchanging
// the two: ".{world}.varu-restore".
std::string restore_copy_name(std::string_view world);
// Whether `name` is such a copy.
bool is_restore_copy(std::string_view name);

}  // namespace varu::dev
