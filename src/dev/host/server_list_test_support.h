// Fixtures of the server-list tests: a manager in a temporary dev home with
// servers registered straight from records (launcher-made, external,
// workspace-linked), and a loopback listener that makes an external server
// reachable.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "dev/host/server_list.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"
#include "dev/spawn/spawn_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {

// A listener on 127.0.0.1 that takes connections while it lives.
class Listener {
 public:
  Listener() {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_.get(), 16), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  base::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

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
