// The state of the sync store `<data>/sync` as the front end shows it, and
// whether to offer sync. The store's own files are read by the sync side;
// their readers come in as `SyncReaders`.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/error.h"

namespace varu::game::sync {

struct SyncCategories {
  bool options = false, servers = false, command_history = false, hotbars = false;
  bool operator==(const SyncCategories&) const = default;
};
struct SyncGroups {
  bool video = false, controls = false, audio = false, accessibility = false, chat = false, other = false;
  bool operator==(const SyncGroups&) const = default;
};

// The part of the sync configuration the status shows.
struct SyncConfigView {
  bool enabled = false;
  bool decided = false;
  SyncCategories categories;
  SyncGroups groups;
  std::shared_ptr<const nlohmann::ordered_json> source;  // as stored
};

struct SyncReaders {
  std::function<core::Result<SyncConfigView>(const std::filesystem::path& sync_dir)> config;
  // The sizes of all collections the synced options hold, added up.
  std::function<core::Result<std::uint64_t>(const std::filesystem::path& sync_dir)> option_count;
  // The entries of the store's servers.dat; none when there is no file.
  std::function<core::Result<std::optional<std::uint64_t>>(const std::filesystem::path& sync_dir)> server_count;
};

struct SyncStatus {
  bool enabled = false;
  SyncCategories categories;
  SyncGroups groups;
  bool waiting = false;  // enabled and the store holds nothing yet
  bool offer = false;    // the user hasn't decided yet
  std::uint64_t options = 0;
  std::uint64_t servers = 0;
  std::shared_ptr<const nlohmann::ordered_json> source;
};

// The first error of the three readers, else the status. Blocking.
core::Result<SyncStatus> sync_store_status(const std::filesystem::path& sync_dir, const SyncReaders& readers);

// Keys in the order the sync commands write them; `source` (after the
// groups) is left out when there is none.
nlohmann::ordered_json sync_status_json(const SyncStatus& status);

}  // namespace varu::game::sync
