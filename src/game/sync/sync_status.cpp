/*
 * Merges the results of three injected readers into one status and writes that status as ordered
 * JSON. The readers run in turn and the first error ends the call. The disk is touched directly
 * just for the two whole files, once the readers have found neither an option nor a server list.
 */
#include "game/sync/sync_status.h"

#include <nlohmann/json.hpp>

#include "core/json/record_fields.h"
#include "core/util/file_kind.h"
#include "game/sync/sync_fields.h"

namespace varu::game::sync {

core::Result<SyncStatus> sync_store_status(const std::filesystem::path& sync_dir, const SyncReaders& readers) {
  SyncConfigView config = VARU_TRY(readers.config(sync_dir));
  std::uint64_t options = VARU_TRY(readers.option_count(sync_dir));
  std::optional<std::uint64_t> servers = VARU_TRY(readers.server_count(sync_dir));
  SyncStatus s;
  s.enabled = config.enabled;
  s.categories = config.categories;
  s.groups = config.groups;
  s.source = config.source;
  s.options = options;
  // A missing list and an empty one both report 0; the next check still tells them apart.
  s.servers = servers.value_or(0);
  s.offer = !config.decided;
  // A list without entries counts as content, so 0 options with an empty list is not waiting.
  if (options == 0 && !servers)
    s.waiting = !core::is_regular_file_followed(sync_dir / "command_history.txt") &&
                !core::is_regular_file_followed(sync_dir / "hotbar.nbt") && config.enabled;
  return s;
}

nlohmann::ordered_json sync_status_json(const SyncStatus& s) {
  namespace rows = core::json::rows;
  const core::json::WriteFields fields{
      rows::field("enabled", s.enabled),
      sync_categories_row(s.categories),
      sync_groups_row(s.groups),
      core::json::WriteRow{[&s](nlohmann::ordered_json& o) {
        // The row refers to `s`, so the fields must be written before this function returns.
        if (s.source) o["source"] = *s.source;
      }},
      rows::field("waiting", s.waiting),
      rows::field("offer", s.offer),
      rows::field("options", s.options),
      rows::field("servers", s.servers),
  };
  return fields.write();
}

}  // namespace varu::game::sync
