/*
 * Runs target resolution against a real manager whose servers are records and files in a test
 * folder. A server counts as running once its run file names a live process, so no Minecraft
 * server is started. The cases follow the order of the checks in the resolver: outside addresses,
 * state, online mode, networks, then workspace proxies. Version settling is tested last, on its
 * own and without a manager.
 */
#include "dev/spawn/spawn_target.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/command_error.h"
#include "core/util/utf8.h"
#include "dev/host/server_list_test_support.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"
#include "dev/manager/server_info.h"
#include "dev/process/run_file.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

// Gives an area error's own code and a fixed word for invalid input. Other errors give their full
// text, so a failed comparison shows what really came back.
std::string code_of(const core::CoreError& e) {
  if (const auto* a = e.get<core::AreaError>()) return a->said.code;
  if (e.is<core::InvalidInputError>()) return "invalid_input";
  return e.to_string();
}

// Dev servers registered from records; a running one has a run file naming
// this very test process, which is alive for the whole test.
class SpawnTarget : public ::testing::Test {
 protected:
  ListBench b;

  // The returned entry lets a test reach the record folder later, for instance to write the run
  // file of a server first added as stopped.
  std::shared_ptr<ServerEntry> add(ServerConfig c, bool running, std::optional<WorkspaceLink> link = std::nullopt) {
    auto entry = b.add(std::move(c), std::move(link));
    if (running) {
      // The process id has to belong to a live process for the server to count as running, and the
      // test's own is certain to be.
      write_run_file(entry->record_folder, RunFile{.pid = static_cast<std::uint32_t>(::getpid()), .owner_pid = 1,
                                                   .started_at = "2026-12-29T10:00:00Z"});
    }
    return entry;
  }
  // The server's own files folder (a launcher-made server's).
  fs::path files(std::string_view id) { return b.home / "dev" / "servers" / std::string(id) / "server"; }
  // The bench's write takes a path relative to its home, hence the conversion from the absolute
  // path that files() gives.
  void write(std::string_view id, std::string_view name, std::string_view text) {
    b.home.write(fs::relative(files(id) / name, b.home.path()).string(), text);
  }
};

TEST_F(SpawnTarget, OutsideAddressesAndUnknownNames) {
  // White space alone is trimmed to nothing and refused before any lookup.
  auto blank = resolve_target_server(*b.manager, "  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(core::error_user_message(blank.error()), "`target` is required: a dev server's id or name, or host:port.");
  // One text for each way in: "LOCALHOST" passes by the comparison that ignores case, "lobby2.0"
  // by its dot, and the last by its dot and colon once the spaces are trimmed.
  for (const char* outside : {"LOCALHOST", "lobby2.0", " play.example:25565 "}) {
    auto got = resolve_target_server(*b.manager, outside);
    ASSERT_TRUE(got) << outside;
    const std::string text(core::trim_unicode(outside));
    // Comparing the whole struct also proves that the server id, version and join route stay empty
    // for an outside address.
    EXPECT_EQ(*got, (ResolvedTarget{.address = text, .label = text})) << outside;
  }
  // Without a dot or colon the text can't be an address, so the lookup's error comes through.
  auto unknown = resolve_target_server(*b.manager, "lobby");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(code_of(unknown.error()), "dev_unknown_server");
}

TEST_F(SpawnTarget, AServerThatIsntRunning) {
  // No run file is written, which is what makes this server stopped.
  add(ListBench::managed("lobby", 25570), false);
  auto stopped = resolve_target_server(*b.manager, "lobby");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(code_of(stopped.error()), "dev_server_not_running");
  EXPECT_EQ(core::error_user_message(stopped.error()), "lobby isn't running: start it first, then spawn the clients.");
  // The remaining states are hard to bring about with files alone, so the message is tested
  // directly on a made-up ServerInfo. Crashed and Stopped share the default reason.
  const std::pair<ServerState, const char*> reasons[] = {
      {ServerState::Starting, "it's still starting: spawn the clients once it's ready"},
      {ServerState::Stopping, "it's stopping"},
      {ServerState::Unreachable, "it doesn't answer"},
      {ServerState::Crashed, "start it first, then spawn the clients"},
      {ServerState::Stopped, "start it first, then spawn the clients"}};
  for (const auto& [state, reason] : reasons) {
    ServerInfo info{{.id = "s", .name = "Survival"}};
    info.state = state;
    EXPECT_EQ(core::error_user_message(server_not_running(info)), fmt::format("Survival isn't running: {}.", reason));
  }
}

// The two files are read by different rules. In velocity.toml only a bare lower-case true counts
// and the first line decides. In server.properties the case doesn't matter and a later line
// overrides an earlier one.
TEST_F(SpawnTarget, OnlineModeByEachFilesRule) {
  struct Case {
    const char* what;
    ServerKind kind;
    const char* file;
    // No value means the file isn't written at all, which differs from a file without the key.
    std::optional<std::string> text;
    bool refused;
  };
  const Case cases[] = {
      {"velocity true", ServerKind::Velocity, "velocity.toml", "bind = \"0.0.0.0:25577\"\nonline-mode = true\n", true},
      {"velocity True", ServerKind::Velocity, "velocity.toml", "online-mode = True\n", false},
      {"velocity quoted", ServerKind::Velocity, "velocity.toml", "online-mode = \"true\"\n", false},
      {"velocity first line decides", ServerKind::Velocity, "velocity.toml", "online-mode = false\nonline-mode = true\n",
       false},
      {"properties TRUE", ServerKind::Paper, "server.properties", "online-mode=TRUE\n", true},
      {"properties later false", ServerKind::Paper, "server.properties", "online-mode=true\nonline-mode=false\n", false},
      {"properties without the key", ServerKind::Paper, "server.properties", "motd=x\n", false},
      {"no file", ServerKind::Paper, "server.properties", std::nullopt, false},
  };
  // The servers of earlier cases stay registered in the same bench, so each case needs its own id
  // and port. The counter is raised while the id is made, so the first case is "s0" on port 25601.
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = fmt::format("s{}", n++);
    ServerConfig config = ListBench::managed(id, static_cast<std::uint16_t>(25600 + n), c.kind);
    // The description doubles as the display name, so the refusal message can be checked against
    // it.
    config.name = c.what;
    // It has to be running, or the full resolution further down would be refused for its state and
    // never reach the online-mode check.
    auto entry = add(config, true);
    if (c.text) write(id, c.file, *c.text);
    auto checked = check_offline_mode(*b.manager, *entry);
    // `!checked` is true when the call returned an error, so it lines up with `refused`.
    EXPECT_EQ(!checked, c.refused) << c.what;
    if (!checked) {
      EXPECT_EQ(code_of(checked.error()), "dev_server_online_mode");
      EXPECT_EQ(core::error_user_message(checked.error()),
                fmt::format("{} is in online mode: test clients use offline accounts, which it would refuse. Set "
                            "online-mode to false in its {} and restart it.",
                            c.what, c.file));
    }
    // The whole resolution refuses the same way.
    EXPECT_EQ(!resolve_target_server(*b.manager, id), c.refused) << c.what;
  }
  // A server that runs elsewhere has no files to read.
  add(ListBench::external("far", "play.example:25565"), false);
  // The first star unwraps the lookup's result and the second the shared pointer. The check is
  // called directly because this server isn't added as running.
  EXPECT_TRUE(check_offline_mode(*b.manager, **find_dev_server(*b.manager, "far")));
}

// One network of a proxy and a backend covers three things: joining by the proxy, taking the
// version from the game server, and refusing the backend itself.
TEST_F(SpawnTarget, NetworksProxiesAndVersions) {
  ServerConfig proxy = ListBench::managed("proxy", 25577, ServerKind::Velocity);
  proxy.name = "Proxy";
  // A proxy software version. It must not turn up in the result below.
  proxy.version = "3.4.0";
  proxy.network = NetworkLink{.id = "net", .role = NetworkRole::Proxy, .name = "net"};
  ServerConfig lobby = ListBench::managed("lobby", 25566);
  lobby.name = "Lobby";
  lobby.network = NetworkLink{.id = "net", .role = NetworkRole::Backend, .name = "lobby"};
  // The proxy is registered next to its backend, so the search for a game server has to pass over
  // the Velocity entry.
  add(proxy, true);
  add(lobby, true);
  write("proxy", "velocity.toml", "online-mode = false\n");

  // The target is given by display name, while the result carries the id.
  auto through = resolve_target_server(*b.manager, "Proxy");
  ASSERT_TRUE(through) << through.error().to_string();
  EXPECT_EQ(through->server_id, "proxy");
  EXPECT_EQ(through->address, "127.0.0.1:25577");
  EXPECT_EQ(through->label, "Proxy");
  EXPECT_EQ(through->version, "1.21.4");  // its network's game server's

  // The backend is running and has no workspace link, so the refusal comes from its network role
  // alone. The message names the proxy by id, the lower-case "proxy", and the server by its name.
  auto backend = resolve_target_server(*b.manager, "lobby");
  ASSERT_FALSE(backend);
  EXPECT_EQ(code_of(backend.error()), "dev_client_backend");
  EXPECT_EQ(core::error_user_message(backend.error()),
            "Lobby is a backend of a network: it only lets players in through its proxy. Target the proxy (proxy) "
            "instead.");

  // A backend whose network has no proxy; "unknown" counts as no version.
  ServerConfig lone = ListBench::managed("lone", 25567);
  lone.name = "Lone";
  // The proxy added above belongs to the network "net", so it must not be offered for a backend of
  // "other".
  lone.network = NetworkLink{.id = "other", .role = NetworkRole::Backend, .name = "lone"};
  add(lone, true);
  EXPECT_EQ(core::error_user_message(resolve_target_server(*b.manager, "lone").error()),
            "Lone is a backend of a network: it only lets players in through its proxy. Target the proxy instead.");
  ServerConfig odd = ListBench::managed("odd", 25568);
  odd.version = "unknown";
  add(odd, true);
  auto unversioned = resolve_target_server(*b.manager, "odd");
  ASSERT_TRUE(unversioned) << unversioned.error().to_string();
  // The spawn target still resolves. Only the version is left open, to be settled later from the
  // settings.
  EXPECT_EQ(unversioned->version, std::nullopt);
}

// The same server is resolved three times while its surroundings change: no proxy in the
// workspace, a stopped proxy, then a running one.
TEST_F(SpawnTarget, AWorkspaceServerBehindVelocityGoesThroughItsRunningProxy) {
  ServerConfig paper = ListBench::managed("ws-paper", 25590);
  const fs::path folder = b.home / "ws" / "paper";
  // The files lie in the workspace folder and not under the dev home, so they are written by path
  // here and not through the fixture's write().
  paper.location = FolderLocation{.path = folder.string()};
  paper.name = "Paper";
  // This setting in the server's own files marks it as sitting behind Velocity.
  b.home.write("ws/paper/config/paper-global.yml", "proxies:\n  velocity:\n    enabled: true\n");
  b.home.write("ws/paper/server.properties", "online-mode=true\n");  // not checked on this road
  add(paper, true, WorkspaceLink{.workspace_id = "demo", .server_id = "paper", .name = "Paper", .folder = folder});
  // The server is running, but the workspace has no proxy to join through yet. It isn't joined
  // directly instead.
  auto got = resolve_target_server(*b.manager, "ws-paper");
  ASSERT_FALSE(got);
  EXPECT_EQ(code_of(got.error()), "dev_client_proxy");

  // With the workspace's proxy: through it once it runs.
  ServerConfig velocity = ListBench::managed("ws-proxy", 25591, ServerKind::Velocity);
  velocity.name = "Proxy";
  // Sharing the workspace id "demo" is what ties the proxy to the Paper server. Neither config has
  // a network link, so the network rules play no part.
  auto proxy = add(velocity, false,
                   WorkspaceLink{.workspace_id = "demo", .server_id = "proxy", .name = "Proxy",
                                 .kind = ServerKind::Velocity});
  auto stopped = resolve_target_server(*b.manager, "ws-paper");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(core::error_user_message(stopped.error()),
            "Paper only lets players in through Proxy, which isn't running: start it (or the workspace's profile).");
  // Writing the run file afterwards turns the registered proxy into a running one. The next call
  // sees it without the server being added again.
  write_run_file(proxy->record_folder, RunFile{.pid = static_cast<std::uint32_t>(::getpid()), .owner_pid = 1,
                                               .started_at = "2026-12-29T10:00:00Z"});
  auto through = resolve_target_server(*b.manager, "ws-paper");
  ASSERT_TRUE(through) << through.error().to_string();
  // The address is the proxy's, port 25591 and not 25590, while the id and version are those of
  // the Paper server. The proxy has no velocity.toml, which the online-mode check lets pass.
  EXPECT_EQ(*through, (ResolvedTarget{.address = "127.0.0.1:25591",
                                      .label = "Paper via Proxy",
                                      .server_id = "ws-paper",
                                      .version = "1.21.4",
                                      .join = JoinRoute{.address = "127.0.0.1:25591", .via = "ws-proxy"}}));
}

// Each expectation takes away the stronger source, so that the next one has to answer.
TEST(SpawnVersion, RequestThenServerThenTheStewardSettings) {
  varu::testing::TempDir dir;
  DevSettings settings;
  const ResolvedTarget server{.address = "a", .label = "a", .server_id = "s", .version = "1.21.1"};
  const ResolvedTarget outside{.address = "a", .label = "a"};
  // The request wins even though the server is known to run 1.21.1.
  EXPECT_EQ(*settle_client_version(settings, server, std::string("1.21.5")), "1.21.5");
  EXPECT_EQ(*settle_client_version(settings, server, std::nullopt), "1.21.1");
  // With no request, no server version and empty settings there is nothing to go by, and the call
  // fails instead of picking a default.
  EXPECT_FALSE(settle_client_version(settings, outside, std::nullopt));
  // The version is the part of the jar's name after the plus sign. The contents are placeholders
  // and not real archives.
  dir.write("steward/build/libs/steward-client-1+1.21.3.jar", "a");
  dir.write("steward/build/libs/steward-client-1+1.21.10.jar", "b");
  settings.steward_client_dir = (dir / "steward").string();
  // 1.21.10 is expected over 1.21.3, although a plain text comparison would put 1.21.3 last,
  // because "3" sorts after "1".
  EXPECT_EQ(*settle_client_version(settings, outside, std::nullopt), "1.21.10");
  // The folder setting is still in place, so this shows that a jar named directly goes before it.
  // Its version, 1.21.4, is lower than the folder's 1.21.10, so the choice isn't simply the
  // newest.
  settings.steward_client_jar = "/elsewhere/steward-client-2+1.21.4.jar";
  EXPECT_EQ(*settle_client_version(settings, outside, std::nullopt), "1.21.4");
}

}  // namespace
}  // namespace varu::dev
