/*
 * Loads a registry from a clients folder that holds the record of a live process, the record of a
 * dead one and a stray file. The single case then follows the adopted client until its process is
 * killed, since the later steps need the client that the earlier ones took back. What happened is
 * read from the log, the registry's list, the state listener and the files on disk.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "core/util/child_process.h"
#include "core/util/time.h"
#include "dev/clients/headless_clients.h"
#include "dev/clients/run_record.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

TEST(Adoption, TheFirstCallersLoadOnceAndTakeBackWhatStillRuns) {
  varu::testing::TempDir dir;
  varu::testing::LogCapture log(dir, "info");
  const fs::path clients = dir / "clients";
  fs::create_directories(clients / "tester1");
  // The process works in the client's own folder, which adoption asks for. With exec the sleep
  // takes over the shell's pid, so the recorded pid is the process that lasts.
  auto child = core::ChildProcess::start({.argv = {"/bin/sh", "-c", "exec sleep 30"},
                                          .env = core::environment_without({}),
                                          .work_dir = clients / "tester1",
                                          .own_group = true});
  ASSERT_TRUE(child);
  RunRecord r{.id = "tester1",
              .name = "Tester1",
              .pid = static_cast<std::uint32_t>(child->pid()),
              .setup = {.target = "127.0.0.1:25565",
                        .minecraft = "1.21.4"},
              .started_at = "2026-01-01T00:00:00Z",
              .started_ms = core::now_unix_ms() - 1000};
  ASSERT_TRUE(write_client_run_record(clients / "tester1", r));
  // Adoption reads this file before it adds the client, so the client is listed with the state
  // named here.
  dir.write("clients/tester1/config/steward/client-mcp.json",
            R"({"url":"http://127.0.0.1:1/mcp","token":"t","state":"in_game"})");
  RunRecord dead = r;
  dead.id = "dead";
  // Names no running process, so the load must drop the record instead of adopting it.
  dead.pid = 0;
  fs::create_directories(clients / "dead");
  ASSERT_TRUE(write_client_run_record(clients / "dead", dead));
  dir.write("clients/templates.json", "{}");

  {
    // Declared before the registry, whose end waits for its watchers: the
    // exit watcher's last announcement can't outlive them.
    std::vector<ClientState> states;
    // Guards `states`, as announcements can come from threads other than the test's own.
    std::mutex lock;
    TestClientRegistry registry;
    registry.set_clients_dir(clients);
    registry.set_listeners({.state = [&](const TestClient&, ClientState s) {
      std::lock_guard l(lock);
      states.push_back(s);
    }});
    // Two callers race for the first load and a third comes after it. A single "adopted" line in
    // the log shows that the scan's result was taken in once.
    std::thread second([&] { load_test_clients(registry); });
    load_test_clients(registry);
    second.join();
    load_test_clients(registry);
    EXPECT_EQ(log.count("test client still running: adopted"), 1u) << log.text();
    EXPECT_EQ(log.count("pid=" + std::to_string(child->pid())), 1u) << log.text();
    const auto list = registry.list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "tester1");
    EXPECT_EQ(list[0].state, ClientState::InGame) << "the state its file names";
    // The record's start lies 1000 ms before it was written, so a launch time counted from it
    // can't be shorter.
    EXPECT_GE(list[0].launch_ms.value_or(0), 1000u);
    EXPECT_EQ(list[0].pid, r.pid);
    EXPECT_FALSE(fs::exists(clients / "dead/client.json"));
    EXPECT_TRUE(fs::exists(clients / "templates.json"));
    {
      std::lock_guard l(lock);
      EXPECT_EQ(states, std::vector<ClientState>{ClientState::InGame});
    }

    // Its watcher follows the pid alone: the end has no exit code.
    child->kill(SIGKILL);
    // The test is the parent and has to reap the process: until then the killed child keeps its
    // pid as a zombie.
    ASSERT_TRUE(child->wait());
    auto adopted = registry.find("tester1");
    ASSERT_TRUE(varu::testing::eventually([&] { return adopted->state() == ClientState::Crashed; },
                                          varu::testing::timeouts::process()));
    EXPECT_TRUE(adopted->error()->starts_with("Exited on its own (exit code unknown).\n")) << *adopted->error();
    // The record goes just after the state is announced.
    EXPECT_TRUE(varu::testing::eventually([&] { return !fs::exists(clients / "tester1/client.json"); },
                                          varu::testing::timeouts::process()));
  }

  // A registry without a clients folder, or with a missing one, loads empty.
  TestClientRegistry empty;
  empty.set_clients_dir(dir / "missing");
  load_test_clients(empty);
  EXPECT_TRUE(empty.list().empty());
  EXPECT_TRUE(stop_all_test_clients(empty).empty());
}

}  // namespace
}  // namespace varu::dev
