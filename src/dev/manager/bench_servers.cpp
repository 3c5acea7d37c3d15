/*
 * Reads the record files on the blocking pool and waits for them, then registers the ids the
 * registry lacks and has entries without a file removed.
 */
#include "dev/manager/bench_servers.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/async/runtime.h"
#include "dev/manager/registry_sync.h"

namespace varu::dev {

bool read_bench_servers(DevManager& manager) {
  auto records = core::async::spawn_blocking([home = manager.dev_home()] { return read_server_files(home); });
  auto listed = records.join(core::async::Until::forever());
  const auto files = listed ? std::move(*listed) : std::vector<std::pair<std::string, std::string>>{};
  bool changed = false;
  std::set<std::string> on_disk;
  for (const auto& [id, bytes] : files) {
    // Noted before the parse, so a folder with a damaged record still counts as present and its
    // entry isn't removed as vanished.
    on_disk.insert(id);
    if (manager.registered(id)) continue;
    auto config = read_server_config(bytes);
    if (!config) continue;
    manager.register_server(new_registry_entry(id, manager.dev_home() / "servers" / id, std::move(*config)));
    changed = true;
  }
  changed |= manager.remove_vanished(on_disk);
  return changed;
}

}  // namespace varu::dev
