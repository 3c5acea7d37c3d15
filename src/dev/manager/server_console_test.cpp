#include "dev/manager/server_console.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "core/util/spawn.h"
#include "dev/manager/registry.h"
#include "dev/manager/sampler.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/manager/server_status.h"
#include "dev/process/run_file.h"
#include "tests/support/child_test.h"
#include "tests/support/rcon_peer.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using testing::peer_rcon;

TEST(ServerConsole, TheThreeRoadsOnARealServer) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  Bench b(/*rcon=*/true);
  ASSERT_FALSE(console_command(*b.manager, "paper", {.command = "list"}));  // not running yet
  auto started = b.start(b.plan(), 60s);
  ASSERT_TRUE(started) << started.error().to_string();
  const auto rcon_port = *b.entry->config().ports.rcon;
  // RCON listens once its line came.
  ASSERT_TRUE(b.events.wait(is_log_line_with("RCON running")));

  // The attached console: the lines printed after the command.
  auto list = console_command(*b.manager, "Paper", {.command = "list"});
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(list->via, "stdin");
  ASSERT_FALSE(list->lines.empty());
  EXPECT_NE(list->lines[0].find("There are 2 of a max of 20 players online"), std::string::npos) << list->lines[0];
  auto saved = console_command(*b.manager, "paper",
                               {.command = "save-all flush", .until = "(?i)saved the (game|world)", .timeout_ms = 20000});
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->matched);
  EXPECT_FALSE(saved->timed_out);
  EXPECT_EQ(saved->lines.size(), 2u);
  auto bad = console_command(*b.manager, "paper", {.command = "list", .until = "(unclosed"});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().to_string().find("Invalid regex for until:"), std::string::npos);

  // The same server seen from outside (its run.json names the process and
  // no console is held): no Steward, so RCON, with formatting codes removed.
  auto outside = new_registry_entry("outside", b.home / "dev" / "outside", b.entry->config());
  b.manager->register_server(outside);
  write_run_file(outside->record_folder, RunFile{.pid = b.entry->run()->pid, .owner_pid = 1,
                                                 .started_at = "2026-12-27T10:00:00Z", .detached = true});
  auto tps = console_command(*b.manager, "outside", {.command = "spigot:tps"});
  ASSERT_TRUE(tps) << tps.error().to_string();
  EXPECT_EQ(tps->via, "rcon");
  EXPECT_EQ(tps->lines, (std::vector<std::string>{"TPS from last 1m, 5m, 15m: *19.5, 20.0, 20.0"}));
  // A reply over several packets comes whole.
  auto big = rcon_command(outside->rcon, outside->config(), "big 10000");
  ASSERT_TRUE(big) << big.error().to_string();
  EXPECT_EQ(big->size(), 10000u);
  EXPECT_EQ(big->substr(0, 3), "abc");

  // The fake server's RCON as an independent client sees it.
  auto peer = peer_rcon(rcon_port, "hunter2", {"list", "save-off"});
  ASSERT_TRUE(peer.contains("replies")) << peer.dump();
  EXPECT_EQ(peer["replies"][0], "There are 2 of a max of 20 players online: Alex, Steve");
  EXPECT_EQ(peer["replies"][1], "Automatic saving is now disabled");
  auto refused = peer_rcon(rcon_port, "wrong", {"list"});
  EXPECT_TRUE(refused.contains("error")) << refused.dump();
  ServerConfig wrong = outside->config();
  wrong.rcon_password = "wrong";
  RconSlot fresh;
  auto denied = rcon_command(fresh, wrong, "list");
  ASSERT_FALSE(denied);
  EXPECT_EQ(area_code(denied.error()), "rcon_bad_password");

  // An external server with neither Steward nor RCON.
  ServerConfig ext = b.entry->config();
  ext.location = ExternalLocation{.address = "127.0.0.1:1"};
  ext.ports.rcon.reset();
  ext.rcon_password.reset();
  b.manager->register_server(new_registry_entry("ext", b.home / "dev" / "ext", ext));
  auto disabled = console_command(*b.manager, "ext", {.command = "list"});
  ASSERT_FALSE(disabled);
  EXPECT_EQ(area_code(disabled.error()), "rcon_disabled");

  // A server that stopped reading its console: busy after 5 s.
  ASSERT_TRUE(write_console_line(*b.entry->run(), "stall"));
  ASSERT_TRUE(varu::testing::eventually(
      [&] {
        for (const auto& line : b.entry->run()->store->lines_from(0))
          if (line.text.find("No longer reading the console") != std::string::npos) return true;
        return false;
      },
      varu::testing::timeouts::process()))
      << "the server never said it stopped reading";
  const std::string flood(256 * 1024, 'x');
  auto busy = write_console_line(*b.entry->run(), flood);
  ASSERT_FALSE(busy);
  EXPECT_EQ(area_code(busy.error()), "dev_console_busy");
}

TEST(ServerSampler, FiguresOverRconAndTheFallback) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  Bench b(/*rcon=*/true);
  auto started = b.start(b.plan(), 60s);
  ASSERT_TRUE(started) << started.error().to_string();
  auto run = b.entry->run();
  // Six samples: the first poll's figures stay in the five that follow it.
  for (int i = 0; i < 200 && b.entry->stats_history().size() < 6; ++i) std::this_thread::sleep_for(50ms);
  auto history = b.entry->stats_history();
  ASSERT_GE(history.size(), 6u);
  EXPECT_NE(run->sampled_pid(), run->pid);  // the Java process under the shell
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& s = history[i];
    EXPECT_TRUE(s.rss_mb && s.threads) << i;
    EXPECT_EQ(s.cpu.has_value(), i > 0) << i;
    EXPECT_EQ(s.tps, 19.5) << i;
    EXPECT_EQ(s.mspt, 3.2) << i;
    EXPECT_EQ(s.players, 2u) << i;
    EXPECT_EQ(s.max_players, 20u) << i;
  }
  // Each sample was published.
  std::size_t published = 0;
  {
    std::lock_guard lock(b.events.mutex);
    for (const auto& e : b.events.all) published += std::holds_alternative<StatsEvent>(e);
  }
  EXPECT_GE(published, 6u);
  EXPECT_TRUE(server_status_record(*b.manager, *b.entry, std::nullopt).stats);

  // As a vanilla server: the namespaced tick query is unknown, learnt once.
  b.entry->update_config([](ServerConfig& c) { c.kind = ServerKind::Vanilla; });
  auto figures = poll_entry_figures(*b.manager, *b.entry);
  EXPECT_EQ(figures.mspt, 0.5);
  EXPECT_EQ(figures.tps, 20.0);
  EXPECT_EQ(figures.players, 2u);
  EXPECT_TRUE(b.entry->unknown_commands.get().contains("minecraft:tick query"));
  b.entry->update_config([](ServerConfig& c) { c.kind = ServerKind::Velocity; });
  EXPECT_FALSE(poll_entry_figures(*b.manager, *b.entry).any());

  // The run ends: nothing is sampled after.
  await_server_exit(*run, "stop", 20s);
  ASSERT_TRUE(b.events.wait(is_servers_changed_after_end));
  const auto after = b.entry->stats_history().size();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(b.entry->stats_history().size(), after);
}

}  // namespace
}  // namespace varu::dev
