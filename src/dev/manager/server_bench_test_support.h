// A bench of one fake dev server for the manager's tests: a dev home with
// a manager whose events are recorded, one registered managed server with
// its `server.properties` (RCON on when asked), launch plans that run the
// fake Java server, and a teardown that leaves no process behind.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>
#include <signal.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dev/manager/dev_manager.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_entry.h"
#include "dev/manager/server_start.h"
#include "dev/process/console_processor.h"
#include "dev/process/run_status.h"
#include "dev/process/stop.h"
#include "tests/support/fake_dev_server.h"
#include "tests/support/fake_java.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {

using namespace std::chrono_literals;

// Every event the manager raised, in order.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<DevEvent> all;

  void add(DevEvent e) {
    std::lock_guard lock(mutex);
    all.push_back(std::move(e));
    changed.notify_all();
  }
  std::vector<ServerStateEvent> states() {
    std::lock_guard lock(mutex);
    std::vector<ServerStateEvent> out;
    for (const auto& e : all) {
      if (const auto* s = std::get_if<ServerStateEvent>(&e)) out.push_back(*s);
    }
    return out;
  }
  // Waits until an event `pred` accepts has come.
  template <class P>
  bool wait(P pred, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] {
      for (const auto& e : all) {
        if (pred(e)) return true;
      }
      return false;
    });
  }
};

inline bool is_servers_changed_after_end(const DevEvent& e) {
  if (const auto* c = std::get_if<ServersChangedEvent>(&e)) {
    return !c->servers.empty() && (c->servers[0].state == ServerState::Stopped ||
                                   c->servers[0].state == ServerState::Crashed);
  }
  return false;
}

// For `Events::wait`: a log event with a line that holds `text`.
inline auto is_log_line_with(std::string text) {
  return [text = std::move(text)](const DevEvent& e) {
    const auto* log = std::get_if<LogEvent>(&e);
    if (!log) return false;
    for (const auto& line : log->lines) {
      if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
  };
}

// Ends what still runs of the server: its whole process group killed and
// the run's end waited for, so that nothing of it outlives the test.
inline void end_run(const ServerEntry& entry, std::chrono::seconds limit = 20s) {
  if (auto run = entry.run(); run && !run_status_ended(run->status())) {
    ::kill(-static_cast<pid_t>(run->pid), SIGKILL);
    wait_run_ended(*run, limit);
  }
}

// `end_run` for every server the manager knows.
inline void end_server_runs(const DevManager& manager) {
  for (const auto& entry : server_handles(manager)) end_run(*entry);
}

struct Bench {
  testing::TempDir home;
  std::unique_ptr<DevManager> manager;
  Events events;
  std::shared_ptr<ServerEntry> entry;
  std::filesystem::path files;

  // `java`: the manager's Java service (none by default).
  explicit Bench(bool rcon = false, JavaForMajor java = {}) {
    manager = std::move(*DevManager::open(
        home / "dev", {.events = [this](DevEvent e) { events.add(std::move(e)); }, .java = std::move(java)}));
    ServerConfig c;
    c.id = "paper";
    c.name = "Paper";
    c.version = "1.21.4";
    c.memory_mb = 512;
    c.ports.game = testing::free_loopback_port();
    entry = new_registry_entry("paper", home / "dev" / "servers" / "paper", c);
    manager->register_server(entry);
    files = home / "dev" / "servers" / "paper" / "server";
    if (rcon) {
      c.ports.rcon = testing::free_loopback_port();
      c.rcon_password = "hunter2";
      entry->set_config(c);
    }
    testing::write_fake_server_properties(files, {.port = c.ports.game, .rcon_port = c.ports.rcon,
                                                  .rcon_password = "hunter2"});
    std::ofstream(files / "eula.txt") << "eula=true\n";
    // A loaded machine still starts the test's servers.
    EXPECT_TRUE(update_dev_settings(*manager, nlohmann::ordered_json{{"memoryFloorMb", 0}}));
    // On disk as well, so that a registry sync keeps the server.
    EXPECT_TRUE(write_server_config(home / "dev", c, entry->record_folder));
  }
  ~Bench() {
    end_run(*entry);
    manager.reset();
  }

  LaunchPlan plan(std::vector<std::pair<std::string, std::string>> env = {}) {
    LaunchPlan p;
    p.server_id = "paper";
    p.program = *testing::system_jdk_java();
    p.args = {"-Xmx64m", "-Xshare:auto", "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-jar",
              testing::fake_dev_server_jar()->string(), "--nogui"};
    p.env = std::move(env);
    p.work_dir = files;
    p.run_folder = entry->record_folder;
    p.ready = std::shared_ptr<const re2::RE2>(&done_seconds_pattern(), [](const re2::RE2*) {});
    p.seed = next_run_seed(*entry);
    p.kind = ServerKind::Paper;
    return p;
  }

  core::Result<ServerInfo> start(LaunchPlan p, std::optional<std::chrono::seconds> wait) {
    return start_server_process(*manager, entry, p, StartOptions{}, wait);
  }
};

inline void put_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline bool have_jdk() { return testing::system_jdk_java() && testing::fake_dev_server_jar(); }

inline std::string area_detail(const core::CoreError& e) {
  const auto* a = e.get<core::AreaError>();
  return a && a->detail ? *a->detail : "";
}

inline std::string area_code(const core::CoreError& e) {
  const auto* a = e.get<core::AreaError>();
  return a ? a->said.code : e.to_string();
}

}  // namespace varu::dev
