// Fixtures of the spawn's tests: a dev home with servers registered from
// records, a server whose console this bench holds with lines the test
// writes (at the times it gives), a server that runs outside the bench (its
// run file names this test process), and test clients registered straight
// from records in folders of their own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "core/util/time.h"
#include "dev/clients/headless_clients.h"
#include "dev/clients/run_record.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_entry.h"
#include "dev/process/attached_run.h"
#include "dev/process/run_file.h"
#include "dev/records/server_config.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {

// The code of an `Area` error, else the kind's text.
inline std::string code_of(const core::CoreError& e) { return core::error_code(e); }
inline std::string detail_of(const core::CoreError& e) { return core::error_detail(e).value_or(""); }
inline std::string message_of(const core::CoreError& e) { return core::error_user_message(e); }

// A manager in a temporary dev home, with servers registered straight from
// their records.
struct ServersBench {
  testing::TempDir home;
  std::unique_ptr<DevManager> manager = std::move(*DevManager::open(home / "dev", with_workspaces({})));

  std::shared_ptr<ServerEntry> add(ServerConfig c, std::optional<WorkspaceLink> link = std::nullopt) {
    if (c.name.empty()) c.name = c.id;
    auto entry = new_registry_entry(c.id, home / "dev" / "servers" / c.id, c, std::move(link));
    manager->register_server(entry);
    return entry;
  }
  static ServerConfig managed(std::string id, std::uint16_t port, ServerKind kind = ServerKind::Paper) {
    ServerConfig c;
    c.id = std::move(id);
    c.kind = kind;
    c.version = "1.21.4";
    c.ports.game = port;
    return c;
  }
  static ServerConfig external(std::string id, std::string address) {
    ServerConfig c = managed(std::move(id), 25565);
    c.location = ExternalLocation{.address = std::move(address)};
    return c;
  }
};

struct SpawnBench {
  ServersBench b;
  TestClientRegistry& clients() { return b.manager->test_clients(); }

  // A registered server whose run this bench holds: its log is the console
  // store, whose lines the test appends with `say`.
  std::shared_ptr<AttachedRun> held(ServerConfig c, std::optional<WorkspaceLink> link = std::nullopt) {
    auto entry = b.add(c, std::move(link));
    LaunchPlan plan{.server_id = c.id, .seed = next_run_seed(*entry)};
    auto run = new_attached_run(plan, 0, "2026-01-01T00:00:00Z", std::chrono::steady_clock::now(), std::nullopt,
                                false, RunRunning{1});
    install_attached_run(*entry, run);
    return run;
  }
  // A line of a held server's console, printed `at` (RFC 3339).
  static void say(AttachedRun& run, std::string_view line, std::string_view at = "2026-01-01T00:01:00Z") {
    run.store->append(line, false, static_cast<std::uint64_t>(core::unix_ms_of(*core::parse_rfc3339(at))));
  }
  // A registered server running outside the bench (this test process).
  std::shared_ptr<ServerEntry> outside(ServerConfig c, std::optional<WorkspaceLink> link = std::nullopt) {
    auto entry = b.add(std::move(c), std::move(link));
    write_run_file(entry->record_folder, RunFile{.pid = static_cast<std::uint32_t>(::getpid()), .owner_pid = 1,
                                                 .started_at = "2026-01-01T00:00:00Z"});
    return entry;
  }

  // A client registered from a record, its folder made, in state `state`.
  std::shared_ptr<TestClient> client(std::string name, std::optional<std::string> server_id = std::nullopt,
                                     ClientState state = ClientState::Launching,
                                     const std::function<void(RunRecord&)>& change = {}) {
    RunRecord r;
    r.id = name;
    for (char& ch : r.id) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    r.name = std::move(name);
    r.setup.target = "lobby";
    r.setup.server_id = std::move(server_id);
    r.setup.minecraft = "1.21.4";
    r.started_at = "2026-01-01T00:00:30Z";
    if (change) change(r);
    const std::filesystem::path folder = b.home / "dev" / "clients" / r.id;
    std::filesystem::create_directories(folder / "logs");
    auto c = std::make_shared<TestClient>(r, folder);
    clients().add(c);
    if (state != ClientState::Launching) set_client_state(clients(), *c, state);
    return c;
  }
  void client_log(const TestClient& c, std::string_view text) {
    b.home.write(std::filesystem::relative(std::filesystem::path(c.dir()) / "logs" / "latest.log", b.home.path())
                     .string(),
                 text);
  }
};

}  // namespace varu::dev
