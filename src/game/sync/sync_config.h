// The settings-sync configuration `<data>/sync/config.json`: whether sync is
// on, whether the player has chosen, what it covers and where the store's
// first content came from. A missing file reads as the default of a fresh
// installation (sync on and decided when the data folder holds no ordinary
// instance, off and undecided otherwise); a damaged file is an error and
// stays as it is. Start-up writes the default once, when no file is there.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/util/paths.h"
#include "game/instance/instance_config.h"
#include "game/sync/sync_status.h"

namespace varu::game::sync {

// Where the store's first content came from: started empty (`kind` "empty")
// or seeded from an instance (`kind` "instance", with its id and name).
struct SyncSource {
  std::string kind;
  std::string instance_id;  // "instance" only
  std::string name;         // "instance" only
  std::string at;           // RFC 3339, UTC
  bool operator==(const SyncSource&) const = default;
};

// `kind` first, then the variant's members.
nlohmann::ordered_json sync_source_json(const SyncSource& source);

struct SyncConfig {
  bool enabled = false;
  bool decided = false;
  SyncCategories categories{true, true, true, true};
  SyncGroups groups{true, true, true, true, true, true};
  std::optional<SyncSource> source;
  bool operator==(const SyncConfig&) const = default;
};

// <data>/sync/config.json
std::filesystem::path sync_config_path(const core::Paths& paths);

// The configuration, or the fresh-install default when the file is missing
// (the default isn't written). Errors: `Io` when the file can't be read,
// `Json` with the file's path when it doesn't decode (`enabled` is
// required). Blocking.
core::Result<SyncConfig> read_sync_config(const core::Paths& paths);

// Writes the configuration atomically, pretty-printed with a two-space
// indent: `enabled`, `decided`, `categories`, `groups`, then `source` when
// there is one. Blocking.
core::Status write_sync_config(const core::Paths& paths, const SyncConfig& config);

// True when the sync reaches the instance: sync is on, the instance's
// `syncSettings` is on (absent is off), its id doesn't begin with
// "dev-clients-" and its group isn't exactly "Dev" (test clients keep their
// own settings).
bool takes_part_in_sync(const SyncConfig& config, std::string_view id, const InstanceConfig& instance);

// Start-up: when `config.json` isn't a regular file, reads the configuration
// (the default, normally) and writes it. Blocking.
core::Status ensure_config(const core::Paths& paths);


}  // namespace varu::game::sync
