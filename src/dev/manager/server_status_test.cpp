/*
 * Checks the status records against a real registry in a temporary home, with events collected in
 * a vector. One server never ran, one is external with nothing listening, and one has a process
 * that the bench didn't start, played by a renamed copy of sleep. The records are read from the
 * published event, then as JSON, then again after a run file is written. A second test covers a
 * registry without servers.
 */
#include "dev/manager/server_status.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "core/json/writer.h"
#include "core/util/spawn.h"
#include "dev/machine/procscan.h"
#include "dev/process/run_file.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/fake_dev_server.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// A local server with fixed ports; the id doubles as the name. Tests that need another location
// change the copy they get.
ServerConfig config_of(std::string id) {
  ServerConfig c;
  c.id = id;
  c.name = id;
  c.version = "1.21.4";
  c.memory_mb = 1024;
  c.ports.game = 25570;
  c.ports.rcon = 25575;
  return c;
}

TEST(ServerStatus, NeverRanExternalUnreachableAndRunningOutside) {
  TempDir home;
  std::vector<DevEvent> events;
  auto manager = std::move(*DevManager::open(
      home / "dev", with_workspaces({.events = [&](DevEvent e) { events.push_back(std::move(e)); }})));

  auto idle = new_registry_entry("idle", home / "dev" / "servers" / "idle", config_of("idle"));
  ServerConfig ext = config_of("ext");
  // Nothing listens on a port just found free, so the probe's connection is refused and the server
  // must come out as unreachable.
  ext.location = ExternalLocation{.address = "127.0.0.1:" + std::to_string(testing::free_loopback_port())};
  auto far = new_registry_entry("ext", home / "dev" / "servers" / "ext", ext);
  auto busy = new_registry_entry("busy", home / "dev" / "servers" / "busy", config_of("busy"),
                                 WorkspaceLink{.workspace_id = "w", .server_id = "busy", .process_name = "mcstatus1",
                                               .group = "core", .snapshots = true});
  for (auto& e : {idle, far, busy}) manager->register_server(e);

  // A process of the workspace's command name works in busy's folder.
  const fs::path files = home / "dev" / "servers" / "busy" / "server";
  fs::create_directories(files);
  // Linux takes a process's command name from the file it executes, cut to 15 characters. The copy
  // is therefore named like the link's process_name, which at 9 characters fits whole.
  const fs::path program = home / "mcstatus1";
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms(0755));
  // Started in busy's own files folder: the command name and the working folder are what tie this
  // process to the server.
  const pid_t child = *core::spawn_process({.argv = {program.string(), "30"}, .work_dir = files});
  // Until the child has executed the program it can still carry the test's own command name, so
  // the look-up could miss it. Waits up to 300 times 10 ms, about 3 s.
  for (int i = 0; i < 300; ++i) {
    auto s = process_start_time(static_cast<std::uint32_t>(child));
    if (s && s->comm == "mcstatus1") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  server_statuses_future(*manager);
  // The sink is called before the publishing call returns, so the event can be counted without
  // waiting.
  ASSERT_EQ(events.size(), 1u);
  const auto& list = std::get<ServersChangedEvent>(events[0]).servers;
  ASSERT_EQ(list.size(), 3u);

  const ServerInfo& b = list[0];  // in id order: busy, ext, idle
  EXPECT_EQ(b.id, "busy");
  EXPECT_EQ(b.state, ServerState::Running);
  EXPECT_EQ(b.pid, static_cast<std::uint32_t>(child));
  EXPECT_TRUE(b.outside);
  EXPECT_FALSE(b.attached);
  ASSERT_TRUE(b.started_at);
  // There is no run file yet, so this text comes from /proc and its exact value can't be known; a
  // UTC time in whole seconds, such as 2026-12-27T09:00:00Z, has 20 characters.
  EXPECT_EQ(b.started_at->size(), 20u);
  EXPECT_EQ(b.workspace, "w");
  EXPECT_EQ(b.group, "core");
  EXPECT_TRUE(b.snapshots);

  const ServerInfo& x = list[1];
  EXPECT_EQ(x.state, ServerState::Unreachable);
  EXPECT_FALSE(x.dir);
  EXPECT_FALSE(x.snapshots);
  EXPECT_FALSE(x.stats);

  const ServerInfo& i = list[2];
  EXPECT_EQ(i.state, ServerState::Stopped);
  // A server that never ran has none of the optional run figures, rather than zeros.
  EXPECT_FALSE(i.pid || i.started_at || i.startup_ms || i.last_startup_ms);
  EXPECT_EQ(i.exceptions, 0u);
  EXPECT_EQ(i.dir, (home / "dev" / "servers" / "idle" / "server").string());
  EXPECT_EQ(i.address, "127.0.0.1:25570");

  // The record's order in events; byte order in answers; no "outside": false.
  const auto j = server_info_json(i);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // The order matters here, as items() follows insertion order. Fields without a value, such as
  // pid, are left out, while attached is written even when false.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "kind", "version", "location", "dir", "address", "ports",
                                            "state", "attached", "steward", "memoryMb", "projects", "exceptions",
                                            "snapshots"}));
  EXPECT_EQ(j["ports"].dump(), R"({"game":25570,"rcon":25575})");
  auto answer = server_info_json(b);
  core::json::sort_keys(answer);
  // After sorting, address is the first key; the 11 characters compared are the brace, the quoted
  // key and its colon.
  EXPECT_EQ(answer.dump().substr(0, 11), R"({"address":)");
  EXPECT_TRUE(server_info_json(b)["outside"].get<bool>());

  // A run.json of the process gives its own start text.
  write_run_file(busy->record_folder, RunFile{.pid = static_cast<std::uint32_t>(child), .owner_pid = 1,
                                              .started_at = "2026-12-27T09:00:00Z"});
  auto again = server_status(*manager, "busy");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->started_at, "2026-12-27T09:00:00Z");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(server_status(*manager, "nobody"));

  // The figure is found on a line in the middle of the text; a number with a letter after it, or
  // no such line, gives none.
  EXPECT_EQ(parse_boot_time("cpu 1 2\nbtime 1766800000\nprocesses 5\n"), 1766800000);
  EXPECT_EQ(parse_boot_time("btime 12x\n"), std::nullopt);
  EXPECT_EQ(parse_boot_time("cpu 1\n"), std::nullopt);
}

TEST(ServerStatus, AnEmptyRegistryPublishesAnEmptyList) {
  TempDir home;
  std::vector<DevEvent> events;
  auto manager = std::move(*DevManager::open(
      home / "dev", with_workspaces({.events = [&](DevEvent e) { events.push_back(std::move(e)); }})));
  // With no servers an event is still published, carrying an empty list.
  server_statuses_future(*manager);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::get<ServersChangedEvent>(events[0]).servers.empty());
  auto bench = bench_status_json(bench_status(*manager));
  EXPECT_TRUE(bench["servers"].empty());
  EXPECT_TRUE(bench["clients"].empty());
  EXPECT_FALSE(bench.contains("mcp"));
}

}  // namespace
}  // namespace varu::dev
