// The loopback world of whole spawns, for the spawn's tests and its
// benchmark (no test framework needed): the template world serving the
// stand-in game (FakeClient as Minecraft 1.20.4 and as its Fabric profile's
// main class), the Java 21 stand-in as that game's Java, a Steward client
// jar named in the dev settings, a dev manager in the rig's data folder
// with the game services of a dev host, and stand-in servers (the fake dev
// server in game-port mode, a Paper-like server or a Velocity-like proxy)
// that the manager runs and whose console it holds. Its end stops every
// test client and server it started.
#pragma once

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dev/clients/headless_clients.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/dev_net.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/manager/server_entry.h"
#include "dev/manager/server_start.h"
#include "dev/manifest/manifest_types.h"
#include "dev/manifest/workspace_records.h"
#include "dev/process/console_processor.h"
#include "dev/process/run_status.h"
#include "dev/process/stop.h"
#include "dev/records/server_config.h"
#include "dev/templates/template_services.h"
#include "dev/templates/template_world_test_support.h"
#include "dev/workspace/workspace_services.h"
#include "game/state/game.h"
#include "tests/support/fake_dev_server.h"
#include "tests/support/fake_java.h"
#include "tests/support/fake_modrinth.h"
#include "tests/support/fake_mojang_runtime.h"

namespace varu::dev::testing {

class SpawnWorld {
 public:
  static constexpr std::string_view kMinecraft = "1.20.4";

  // Sets everything up; `ready()` false without a JDK (the stand-in game
  // and servers are built with it), `error()` says what else failed.
  SpawnWorld() {
    const auto jdk = varu::testing::system_jdk_java();
    if (!jdk || !varu::testing::fake_dev_server_jar() || !world.serve_fake_client_game(std::string(kMinecraft))) return;
    for (const char* slug : {"fabric-api", "fabric-language-kotlin"}) world.serve(slug);
    java = world.rig.dir.write("java21/bin/java", varu::testing::java21_stand_in_script(*jdk));
    std::filesystem::permissions(java, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    steward_jar = world.rig.dir.write(fmt::format("cache/steward-1.0+{}.jar", kMinecraft), "stand-in Steward client");

    const GameServiceParts parts = world.service_parts();
    game::GameOptions options{.paths = world.rig.paths};
    options.settings = [java = java] {
      core::Settings s;
      s.java_overrides[17] = java.string();
      s.java_overrides[21] = java.string();
      return s;
    };
    wire_dev_game_options(options, parts);
    services = template_services_new(game::Game::create(std::move(options)), parts);

    auto opened = DevManager::open(
        dev_home(),
        with_workspaces({.net = std::make_shared<DevNet>(DevNet{parts.http, parts.downloader, parts.endpoints}),
                         .game = services}));
    if (!opened) {
      error_ = opened.error().to_string();
      return;
    }
    manager = std::move(*opened);
    auto set = update_dev_settings(
        *manager,
        nlohmann::ordered_json{{"memoryFloorMb", 0}, {"leanClientMb", 64}, {"stewardClientJar", steward_jar.string()}});
    if (!set) {
      error_ = set.error().to_string();
      return;
    }
    ready_ = true;
  }

  ~SpawnWorld() {
    if (!manager) return;
    const StopWaits stops{.term = std::chrono::seconds(30), .kill = std::chrono::seconds(30)};
    for (const ClientInfo& c : manager->test_clients().list())
      (void)stop_test_client(manager->test_clients(), c.id, stops);
    for (const auto& entry : servers_) end_run(*entry, std::chrono::seconds(30));
    manager.reset();
  }
  SpawnWorld(const SpawnWorld&) = delete;
  SpawnWorld& operator=(const SpawnWorld&) = delete;

  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  std::filesystem::path dev_home() const { return world.rig.paths.root / "dev"; }

  // A stand-in server in game-port mode.
  struct StandInServer {
    std::string id;
    ServerKind kind = ServerKind::Paper;
    std::string properties;                // more lines of a Paper-like server's `server.properties`
    std::vector<std::string> backends;     // a proxy's try list: registered servers' ids
    std::optional<std::string> workspace;  // the id of the workspace it belongs to
    bool forwarding = false;               // a Paper-like server takes players from a Velocity proxy
  };

  // The server registered and started by the manager (its console held),
  // ready within `wait`.
  core::Result<std::shared_ptr<ServerEntry>> start_server(const StandInServer& server,
                                                          std::chrono::seconds wait = std::chrono::seconds(120)) {
    const std::string& id = server.id;
    const ServerKind kind = server.kind;
    ServerConfig c;
    c.id = id;
    c.name = id;
    c.kind = kind;
    c.version = kind == ServerKind::Velocity ? "3.4.0" : std::string(kMinecraft);
    c.memory_mb = 512;
    c.ports.game = varu::testing::free_loopback_port();
    const std::filesystem::path record = dev_home() / "servers" / id;
    const std::filesystem::path files = record / "server";
    std::filesystem::create_directories(files);
    if (kind == ServerKind::Velocity) {
      std::ofstream toml(files / "velocity.toml");
      toml << "bind = \"127.0.0.1:" << c.ports.game << "\"\nfake-game-port = true\n\n[servers]\n";
      std::string order;
      for (const std::string& b : server.backends) {
        auto backend = manager->registered(b);
        if (!backend) return core::fail(core::CoreError::invalid_input("no backend " + b));
        toml << b << " = \"127.0.0.1:" << backend->config().ports.game << "\"\n";
        order += (order.empty() ? "\"" : ", \"") + b + "\"";
      }
      toml << "try = [" << order << "]\n";
    } else {
      varu::testing::write_fake_server_properties(files, {.port = c.ports.game});
      std::ofstream(files / "server.properties", std::ios::app) << "fake-game-port=true\n" << server.properties;
      std::ofstream(files / "eula.txt") << "eula=true\n";
      if (server.forwarding) {
        std::filesystem::create_directories(files / "config");
        std::ofstream(files / "config" / "paper-global.yml") << "proxies:\n  velocity:\n    enabled: true\n";
      }
    }
    VARU_TRY_VOID(write_server_config(dev_home(), c, record));
    std::optional<WorkspaceLink> link;
    if (server.workspace)
      link = WorkspaceLink{.workspace_id = *server.workspace, .server_id = id, .name = id, .kind = kind};
    auto entry = new_registry_entry(id, record, c, std::move(link));
    manager->register_server(entry);
    servers_.push_back(entry);

    LaunchPlan p;
    p.server_id = id;
    p.program = *varu::testing::system_jdk_java();
    p.args = {"-Xmx64m",          "-Xshare:auto", "-XX:TieredStopAtLevel=1",
              "-XX:+UseSerialGC", "-jar",         varu::testing::fake_dev_server_jar()->string()};
    if (kind != ServerKind::Velocity) p.args.push_back("--nogui");
    p.work_dir = files;
    p.run_folder = record;
    p.ready = std::shared_ptr<const re2::RE2>(&done_seconds_pattern(), [](const re2::RE2*) {});
    p.seed = next_run_seed(*entry);
    p.kind = kind;
    VARU_TRY(start_server_process(*manager, entry, p, StartOptions{}, wait));
    return entry;
  }

  // Registers the workspace `id` (its servers name it), with the manifest's
  // `join` entry when given.
  void workspace(const std::string& id, std::optional<JoinSpec> join = std::nullopt) {
    auto w = std::make_shared<LoadedWorkspace>();
    w->id = id;
    w->name = id;
    w->folder = world.rig.dir / "workspaces" / id;
    w->manifest.join = std::move(join);
    manager->replace_workspaces({WorkspaceEntry{.root = w->folder, .manifest = w}});
  }

  // Writes the stand-in game's behaviour per player name (see
  // tests/peers/steward/client.mjs), e.g. {"Kicked": {"kick": "Go away"}}.
  void control(const nlohmann::json& behaviour) const {
    std::ofstream(dev_home() / "fake-client-control.json") << behaviour.dump();
  }

  varu::testing::FakeModrinth modrinth;
  TemplateWorld world{modrinth};
  std::filesystem::path java;         // the Java 21 stand-in the clients run on
  std::filesystem::path steward_jar;  // the dev settings' Steward client jar
  std::shared_ptr<const TemplateServices> services;
  std::unique_ptr<DevManager> manager;

 private:
  bool ready_ = false;
  std::string error_;
  std::vector<std::shared_ptr<ServerEntry>> servers_;
};

}  // namespace varu::dev::testing
