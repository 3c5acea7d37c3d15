#include "dev/manager/dev_manager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/util/child_process.h"
#include "dev/clients/client_watch.h"
#include "dev/clients/run_record.h"
#include "dev/manager/dev_event.h"
#include "dev/manager/registry_sync.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/log_capture.h"
#include "tests/support/mcp_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using nlohmann::ordered_json;
using testing::LogCapture;
using testing::TempDir;
namespace fs = std::filesystem;

// A hand edit: new content and a modification time that surely differs from
// the one seen last, whatever the clock's granularity.
void hand_edit(const TempDir& home, std::string_view text) {
  const fs::path p = home / "dev" / "dev.json";
  std::error_code ec;
  // Taken before the write, since the new time is built from it. If there is no file yet, ec is
  // set and the write's own time stays.
  auto before = fs::last_write_time(p, ec);
  home.write("dev/dev.json", text);
  // Counts from the old time and not from the clock, so two edits in quick succession still get
  // times two seconds apart.
  if (!ec) fs::last_write_time(p, before + std::chrono::seconds(2));
}

TEST(DevManager, OpensOnDefaultsAndMakesTheServersFolder) {
  TempDir home;
  auto m = DevManager::open(home / "dev", with_workspaces({}));
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_TRUE(fs::is_directory(home / "dev" / "servers"));
  EXPECT_EQ(dev_settings_snapshot(**m), DevSettings{});
  // Opening only reads the settings; the file first appears with an update.
  EXPECT_FALSE(fs::exists(home / "dev" / "dev.json"));
}

// The dev folder holds the servers' RCON passwords: owner-only, whether
// it is made now or was made open to others before.
TEST(DevManager, TheDevFolderIsOwnerOnly) {
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "existing" : "new");
    TempDir home;
    if (existed) {
      fs::create_directories(home / "dev" / "servers");
      // Sets the mode outright, so the folder starts open to others whatever the umask of the test
      // run is.
      fs::permissions(home / "dev", fs::perms(0755));
    }
    auto m = DevManager::open(home / "dev", with_workspaces({}));
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(fs::status(home / "dev").permissions(), fs::perms(0700));
  }
}

// At opening there are no earlier settings to fall back on, so a file that doesn't parse is an
// error, whereas a reload keeps what it has.
TEST(DevManager, OpeningFailsOnADamagedFile) {
  TempDir home;
  home.write("dev/dev.json", "{");
  auto m = DevManager::open(home / "dev", with_workspaces({}));
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().is<core::JsonError>());
}

TEST(DevManager, UpdateWritesTheFileEvenWhenNothingChanges) {
  TempDir home;
  auto m = DevManager::open(home / "dev", with_workspaces({}));
  ASSERT_TRUE(m);
  // An empty patch is valid and still goes through the write, which is what makes the file appear.
  auto s = update_dev_settings(**m, ordered_json::object());
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_TRUE(fs::exists(home / "dev" / "dev.json"));

  // A string where a number belongs is refused while the patch is laid over the copy, so the
  // snapshot below still shows the default port base.
  auto refused = update_dev_settings(**m, ordered_json::parse(R"({"portBase": "x"})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(dev_settings_snapshot(**m).port_base, 25700);
}

TEST(DevManager, HandEditsArePickedUpAndABrokenOneIsKeptAside) {
  TempDir home;
  // The filter covers the target varu_dev::manager, under which a failed reload warns.
  LogCapture log(home, "varu_dev=warn");
  auto opened = DevManager::open(home / "dev", with_workspaces({}));
  ASSERT_TRUE(opened);
  DevManager& m = **opened;
  // Makes the file, so that hand_edit has an earlier time to count from.
  ASSERT_TRUE(update_dev_settings(m, ordered_json::parse(R"({"portBase": 30000})")));

  hand_edit(home, R"({"portBase": 31000})");
  reload_dev_settings(m);
  EXPECT_EQ(dev_settings_snapshot(m).port_base, 31000);

  // The port base before the syntax error is readable, yet nothing of a damaged file may be used:
  // the expected value stays 31000, not 32000.
  const std::string broken = R"({"portBase": 32000, "mcpPort": })";
  hand_edit(home, broken);
  reload_dev_settings(m);
  reload_dev_settings(m);  // the same damaged file is not read again
  EXPECT_EQ(dev_settings_snapshot(m).port_base, 31000);
  // Two reloads but one warning, because the first recorded the damaged file's time.
  EXPECT_EQ(log.count("dev.json is unreadable: "), 1u);

  auto s = update_dev_settings(m, ordered_json::parse(R"({"leanClientMb": 1000})"));
  ASSERT_TRUE(s) << s.error().to_string();
  // The patch was laid over the last good settings, so 31000 from the hand edit survives next to
  // the new 1000.
  EXPECT_EQ(s->port_base, 31000);
  EXPECT_EQ(s->lean_client_mb, 1000u);
  // The copy must hold the broken text byte for byte, as the update has replaced the original by
  // now.
  EXPECT_EQ(TempDir::read(home / "dev" / "dev.json.corrupt"), broken);
  EXPECT_EQ(log.count("dev.json.corrupt"), 1u);
  auto on_disk = load_dev_settings(home / "dev");
  ASSERT_TRUE(on_disk) << on_disk.error().to_string();
  EXPECT_EQ(*on_disk, *s);

  // A later update copies nothing more.
  fs::remove(home / "dev" / "dev.json.corrupt");
  // The first update cleared the damaged flag, so this one must not make the copy again after it
  // was removed.
  ASSERT_TRUE(update_dev_settings(m, ordered_json::object()));
  EXPECT_FALSE(fs::exists(home / "dev" / "dev.json.corrupt"));
}

TEST(DevManager, ADeletedFileBringsTheDefaultsBack) {
  TempDir home;
  auto opened = DevManager::open(home / "dev", with_workspaces({}));
  ASSERT_TRUE(opened);
  // Stores something other than the defaults, so that the comparison at the end can fail if the
  // reload does nothing.
  ASSERT_TRUE(update_dev_settings(**opened, ordered_json::parse(R"({"workspaces": ["/w"]})")));
  fs::remove(home / "dev" / "dev.json");
  reload_dev_settings(**opened);
  EXPECT_EQ(dev_settings_snapshot(**opened), DevSettings{});
}

TEST(DevManager, ConcurrentUpdatesAndReadersStayWhole) {
  TempDir home;
  auto opened = DevManager::open(home / "dev", with_workspaces({}));
  ASSERT_TRUE(opened);
  DevManager& m = **opened;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&m, t] {
      for (int i = 0; i < 20; ++i) {
        // Both fields get the same number, and no two updates share one: thread 2 in round 5
        // writes 3005 to both, and the whole range is 1000 to 4019. Unequal fields would therefore
        // mean a mix of two updates.
        ordered_json patch = {{"portBase", 1000 * (t + 1) + i}, {"leanClientMb", 1000 * (t + 1) + i}};
        EXPECT_TRUE(update_dev_settings(m, patch));
        // Another thread may have updated in between, so the check compares the two fields with
        // each other and not with this thread's own patch.
        DevSettings s = dev_settings_snapshot(m);
        EXPECT_EQ(s.port_base, s.lean_client_mb);  // one update's value, never a mix
      }
    });
  }
  for (auto& t : threads) t.join();
  auto on_disk = load_dev_settings(home / "dev");
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->port_base, on_disk->lean_client_mb);
}

// Each note reads running.json, adds its server and writes the file back. Without the manager's
// lock two threads could start from the same set, and the later write would drop the other's
// server; all eight must be there.
TEST(DevManager, ConcurrentRunningNotesLoseNothing) {
  TempDir home;
  auto manager = std::move(*DevManager::open(home / "dev", with_workspaces({})));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { manager->note_server_running("s" + std::to_string(i), true, "b"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(read_running_set(home / "dev").servers.size(), 8u);
}

// A sync starts unless one started less than the gap before; a forced one
// always starts, and each start moves the mark.
TEST(DevManager, SyncsAreThrottledByTheStartOfTheLast) {
  TempDir home;
  auto manager = std::move(*DevManager::open(home / "dev", with_workspaces({})));
  using std::chrono::seconds;
  // Made-up times take the place of the clock, so the test neither sleeps nor depends on speed.
  const std::chrono::steady_clock::time_point t0{};
  // With a gap of 2 s: 100 starts as nothing came before, 101 is refused at an age of 1 s, and the
  // forced 101 starts. 102 is refused only because the forced start moved the mark; counted from
  // 100 its age would be 2 s and it would start. 103 starts at exactly 2 s, and its repeat is
  // refused at 0 s.
  const struct {
    seconds at;
    bool force;
    bool starts;
  } steps[] = {{seconds(100), false, true},  {seconds(101), false, false}, {seconds(101), true, true},
               {seconds(102), false, false}, {seconds(103), false, true},  {seconds(103), false, false}};
  for (const auto& step : steps)
    EXPECT_EQ(manager->begin_sync(t0 + step.at, seconds(2), step.force), step.starts)
        << step.at.count() << (step.force ? " forced" : "");
}

TEST(DevManagerTestClients, StateChangesAndStopsBecomeBenchEvents) {
  testing::TempDir home;
  // The sink captures the mutex and the list by reference, so both are declared before the manager
  // and outlive it.
  std::mutex lock;
  std::vector<DevEvent> events;
  auto manager = std::move(*DevManager::open(home / "dev", with_workspaces({.events = [&](DevEvent e) {
                                                               std::lock_guard l(lock);
                                                               events.push_back(std::move(e));
                                                             }})));
  ClientInfo info;
  info.id = "c1";
  info.pid = 4242;
  info.error = "no GPU";
  auto c = std::make_shared<TestClient>(info);
  manager->test_clients().add(c);
  // Recorded before the first state change, so the Menu event shows that a known launch time is
  // held back until InGame.
  c->record_launch_ms(900);
  set_client_state(manager->test_clients(), *c, ClientState::Menu);
  set_client_state(manager->test_clients(), *c, ClientState::InGame);
  set_client_state(manager->test_clients(), *c, ClientState::Crashed);
  // Already crashed: the stop only removes it, and announces who is left.
  ASSERT_TRUE(stop_test_client(manager->test_clients(), "c1"));
  // Three state changes and one list change. Adding the client and recording its launch time send
  // nothing, or the indexes below would shift.
  ASSERT_EQ(events.size(), 4u);
  struct Want {
    ClientState state;
    std::optional<std::uint32_t> pid;
    std::optional<std::uint64_t> launch_ms;
  };
  // The pid goes out while the client is alive and is dropped at the crash, although the client's
  // info still holds 4242.
  const Want wants[] = {{ClientState::Menu, 4242, std::nullopt},
                        {ClientState::InGame, 4242, 900},
                        {ClientState::Crashed, std::nullopt, std::nullopt}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* e = std::get_if<ClientStateEvent>(&events[i]);
    ASSERT_TRUE(e) << i;
    EXPECT_EQ(e->client_id, "c1");
    EXPECT_EQ(e->state, wants[i].state) << i;
    EXPECT_EQ(e->pid, wants[i].pid) << i;
    EXPECT_EQ(e->launch_ms, wants[i].launch_ms) << i;
    // The error text goes with every state, not just with the crash.
    EXPECT_EQ(e->error, "no GPU");
  }
  const auto* changed = std::get_if<ClientsChangedEvent>(&events[3]);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->clients.empty());
}

// A client of a launcher-made dev server ends: its player is taken off the
// server's test players through the server's own Steward (the SDK's server
// standing in for the plugin, its endpoint in the plugin's mcp.json).
TEST(DevManagerTestClients, AnEndedClientIsWithdrawnThroughItsServersSteward) {
  testing::TempDir home;
  // Written before the manager is made, because the server has to come into the registry from this
  // file.
  home.write("dev/servers/lobby/server.json",
             R"({"id":"lobby","name":"lobby","kind":"paper","version":"1.21.4","memoryMb":1024,)"
             R"("ports":{"game":25565},"location":{"type":"managed"},"createdAt":"2026-12-27T10:00:00Z"})");
  testing::McpPeer steward("json", "server-token", {"plugin-folder=" + (home / "dev/servers/lobby/server").string()});
  ASSERT_TRUE(steward.ready());
  auto manager = std::move(*new_server_manager(home / "dev", with_workspaces({})));
  ASSERT_TRUE(manager->registered("lobby"));

  const fs::path folder = home / "dev/clients/tester1";
  fs::create_directories(folder);
  // The child ends at once; its exit is the only thing that sets the withdrawal going.
  auto child = core::ChildProcess::start(
      {.argv = {"/bin/sh", "-c", "exit 0"}, .env = core::environment_without({}), .work_dir = folder, .own_group = true});
  ASSERT_TRUE(child);
  // The server id ties the client to lobby. The id and the name differ in case, so the log line
  // below shows that the player's name is sent and not the client's id.
  RunRecord r{.id = "tester1",
              .name = "Tester1",
              .pid = static_cast<std::uint32_t>(child->pid()),
              .setup = {.target = "127.0.0.1:25565",
                        .server_id = "lobby",
                        .minecraft = "1.21.4"},
              .started_at = "2026-01-01T00:00:00Z"};
  ASSERT_TRUE(write_client_run_record(folder, r));
  auto client = std::make_shared<TestClient>(r, folder);
  manager->test_clients().add(client);
  // The watcher takes over the child, so the test can't wait on it and has to look for the
  // effects.
  spawn_exit_watcher(manager->test_clients(), client, std::move(*child));

  // Looks for the exact line among all that the peer logged, since other calls may come before it.
  auto withdrawn = [&] {
    for (const auto& line : steward.log())
      if (line == "players remove Tester1") return true;
    return false;
  };
  ASSERT_TRUE(testing::eventually(withdrawn, testing::timeouts::process())) << fmt::format("{}", fmt::join(steward.log(), " | "));
  // Polled apart from the withdrawal, as the client may leave the registry a little later than the
  // server hears of it.
  ASSERT_TRUE(testing::eventually([&] { return !manager->test_clients().find("tester1"); }, testing::timeouts::process()));
  // The registry has let go of the client, but the test's own pointer still shows its last state:
  // an exit with code 0 ends as Stopped here, not as Crashed.
  EXPECT_EQ(client->state(), ClientState::Stopped);
  const auto names = steward.names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names.begin()->second, "varu-launcher");
}

}  // namespace
}  // namespace varu::dev
