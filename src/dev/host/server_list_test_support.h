// Fixtures of the server-list tests: a manager in a temporary dev home with
// servers registered straight from records (launcher-made, external,
// workspace-linked); a `LoopbackListener` makes an external server
// reachable.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "dev/host/server_list.h"
#include "dev/machine/loopback_listener_test_support.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"
#include "dev/spawn/spawn_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {

struct ListBench : ServersBench {
  std::shared_ptr<ServerListState> state = create_server_list_state(home / "dev", "http://127.0.0.1:4000");

  std::shared_ptr<ServerEntry> add(ServerConfig c, std::optional<WorkspaceLink> link = std::nullopt) {
    if (c.name.empty()) c.name = c.id;
    const bool linked = link.has_value();
    auto entry = ServersBench::add(c, std::move(link));
    // On disk as well, so that a registry sync keeps a launcher-made server.
    if (!linked) {
      EXPECT_TRUE(write_server_config(home / "dev", c, entry->record_folder));
    }
    return entry;
  }

  std::vector<ServerListEntry> compute() {
    auto writer = state->writer.lock(core::async::Until::forever());
    return compute_server_list(*manager, *state, **writer);
  }
  const ServerListEntry* find(const std::vector<ServerListEntry>& list, std::string_view id) {
    for (const auto& e : list)
      if (e.id == id) return &e;
    return nullptr;
  }
  std::string file() const { return testing::TempDir::read(state->file); }
};

}  // namespace varu::dev
