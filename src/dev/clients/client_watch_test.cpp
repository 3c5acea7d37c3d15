/*
 * Runs the exit watcher against real /bin/sh children while the runtime's time is a manual clock,
 * so ticks pass only when a test moves the clock, but process ends are waited for in real time.
 * The start helper launches a script, writes its run record, registers the client and spawns the
 * watcher. What the watcher then does comes back through the registry's listeners and hooks, which
 * note it in vectors under one mutex. The tests step the clock and poll, because the watcher works
 * on other threads than the test's.
 */
#include "dev/clients/client_watch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "core/util/child_process.h"
#include "dev/clients/connection.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using varu::testing::eventually;
namespace timeouts = varu::testing::timeouts;

// A registry in a temporary dev home whose watchers run on a runtime with a
// manual clock; what it announced and what its hooks were asked.
class ExitWatcher : public ::testing::Test {
 protected:
  // Listeners and hooks are in place before a test registers its first client, so no announcement
  // is missed. They may be called on the runtime's threads, which is why the vectors are touched
  // through the locking helper; the prune event needs no such lock.
  void SetUp() override {
    registry.set_clients_dir(dir / "clients");
    registry.set_listeners({
        .state = [this](const TestClient&, ClientState s) { with([&] { states.push_back(s); }); },
        .changed = [this](std::vector<ClientInfo> list) { with([&] { changes.push_back(list.size()); }); },
        .stats = [this](const TestClient&, const ServerStats& s) { with([&] { samples.push_back(s); }); },
    });
    registry.set_hooks({
        .withdraw = [this](const std::string& server,
                           const std::string& player) { with([&] { withdrawn.push_back(server + " " + player); }); },
        .prune = [this] { pruned.signal(); },
    });
  }

  // Runs `f` under the mutex that the callbacks and the tests' reads share. The mutex isn't
  // recursive, so `f` must not call this helper again.
  template <class F>
  void with(F&& f) {
    std::lock_guard lock(heard);
    f();
  }

  // The id doubles as the folder name below the clients directory. No server id is set here, so a
  // test that expects a withdrawal has to add one.
  RunRecord record(const std::string& id) {
    RunRecord r;
    r.id = id;
    r.name = "Tester" + id;
    r.setup.target = "127.0.0.1:25565";
    r.setup.minecraft = "1.21.4";
    r.started_at = "2026-01-01T00:00:00Z";
    return r;
  }

  // Starts `script` in the client's folder, writes its record and registers
  // the client; the child goes to the watcher when `watched`.
  std::shared_ptr<TestClient> start(RunRecord r, const std::string& script, bool watched = true) {
    // The logs folder is made up front because the crash script redirects into logs/latest.log,
    // and a shell redirection doesn't create folders.
    const fs::path folder = dir / "clients" / r.id;
    fs::create_directories(folder / "logs");
    auto child = core::ChildProcess::start({.argv = {"/bin/sh", "-c", script},
                                            .env = core::environment_without({}),
                                            .work_dir = folder,
                                            .own_group = true});
    EXPECT_TRUE(child);
    // The pid has to be in the record before the record is written and the client is built from
    // it: without the child's handle it is the one thing that leads the watcher to the process.
    r.pid = static_cast<std::uint32_t>(child->pid());
    EXPECT_TRUE(write_client_run_record(folder, r));
    auto client = std::make_shared<TestClient>(r, folder);
    registry.add(client);
    // The spawn call takes no runtime argument, so the fixture's runtime, and with it the manual
    // clock, is entered for this scope.
    core::async::Runtime::Enter enter(rt);
    if (watched) {
      spawn_exit_watcher(registry, client, std::move(*child));
    } else {
      // Here the watcher is left with the pid alone, as for an adopted client. The fixture keeps
      // the handle so that the child can still be killed and reaped in the end.
      unwatched.push_back(std::move(*child));
      spawn_exit_watcher(registry, client);
    }
    return client;
  }

  // The watcher's tick `n` (the first comes at once) is due `n - 1` periods
  // after the start. Waits until the watcher sleeps until it: the ticks
  // before are done.
  void await_tick(int n) {
    // With 250 ms periods tick 4 is due 3 * 250 = 750 ms after the start. A failed ASSERT leaves
    // just this helper, so the calling test goes on.
    ASSERT_TRUE(clock->await_deadline(start_time + (n - 1) * kClientWatchTick, timeouts::event()))
        << "the watcher never waited for tick " << n;
  }
  // Lets the watcher run its tick `n`.
  void to_tick(int n) {
    // Moving the clock only once the watcher sleeps on this very deadline makes the ticks run one
    // by one. The call returns without waiting for the tick's work, so callers poll for its
    // effects or await the next tick.
    await_tick(n);
    clock->advance_to(start_time + (n - 1) * kClientWatchTick);
  }

  bool ended(const TestClient& c) {
    return eventually([&] { return c.state() == ClientState::Stopped || c.state() == ClientState::Crashed; },
                      timeouts::process());
  }

  void TearDown() override {
    // The wait after the kill reaps the child, so none is left behind as a zombie. For a child
    // that a test has killed already the second signal changes nothing.
    for (auto& c : unwatched) {
      c.kill(SIGKILL);
      (void)c.wait();
    }
  }

  std::shared_ptr<core::async::ManualClock> clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime rt{core::async::Runtime::Options{.workers = 2, .clock = clock}};
  // Read before anything moves the clock and used as the base of the tick arithmetic, so that
  // arithmetic fits a watcher started before the first advance. The clock is declared above
  // because this member and the runtime both use it.
  const core::async::Clock::time_point start_time = clock->read();
  varu::testing::TempDir dir;
  std::vector<core::ChildProcess> unwatched;
  std::mutex heard;
  std::vector<ClientState> states;
  std::vector<std::size_t> changes;
  std::vector<ServerStats> samples;
  std::vector<std::string> withdrawn;
  varu::testing::Event pruned;
  TestClientRegistry registry;  // last: its watchers end before the rest goes
};

TEST_F(ExitWatcher, SamplesOnEveryFourthTickAndReadsTheConnectionFile) {
  const fs::path ready = dir / "clients/c1/ready";
  auto client = start(record("c1"), "echo up > ready; exec sleep 30");
  // The file shows that the script is really running before ticks are counted. The exec then puts
  // sleep in the shell's place under the same pid, so the recorded pid stays the right one.
  ASSERT_TRUE(eventually([&] { return fs::exists(ready); }, timeouts::process()));
  for (int n = 2; n <= 3; ++n) to_tick(n);
  // Once the watcher sleeps until tick 4, the first three are done, so the empty list below is a
  // settled result and not a matter of timing.
  await_tick(4);
  with([&] { EXPECT_TRUE(samples.empty()) << "a sample before the fourth tick"; });
  dir.write("clients/c1/config/steward/client-mcp.json",
            R"({"url":"http://127.0.0.1:1/mcp","token":"t","state":"in_game"})");
  // The fourth tick reads the file and takes the first sample, without CPU.
  to_tick(4);
  ASSERT_TRUE(eventually([&] { return client->newest_sample().has_value(); }));
  const ServerStats first = *client->newest_sample();
  EXPECT_FALSE(first.cpu);
  EXPECT_TRUE(first.rss_mb);
  EXPECT_EQ(client->state(), ClientState::InGame);
  EXPECT_EQ(client->info().mcp_url, "http://127.0.0.1:1/mcp");
  // The second sample falls on tick 8, at 1750 ms, one second after the first at 750 ms. It is the
  // first that can carry a CPU share.
  for (int n = 5; n <= 8; ++n) to_tick(n);
  ASSERT_TRUE(eventually([&] { return client->samples_since(0).size() == 2; }));
  const ServerStats second = *client->newest_sample();
  ASSERT_TRUE(second.cpu);
  // A value such as 12.34 would fail here: times ten and rounded it is 123, which gives back 12.3.
  EXPECT_EQ(std::round(*second.cpu * 10) / 10, *second.cpu) << "rounded to a tenth";
  // Sample times are wall-clock milliseconds, so two samples may share one:
  // only bounds outside both are certain.
  EXPECT_EQ(client->samples_since(first.t - 1).size(), 2u);
  EXPECT_TRUE(client->samples_since(second.t).empty()) << "nothing newer than the newest";
  // The event goes out after the sample is kept.
  const auto events = [&] {
    std::size_t n = 0;
    with([&] { n = samples.size(); });
    return n;
  };
  EXPECT_TRUE(eventually([&] { return events() == 2; })) << events() << " sample events: each sample is one";
  EXPECT_EQ(client->info().stats->t, second.t);
}

TEST_F(ExitWatcher, SettlesEachKindOfEnd) {
  // One capture spans the whole loop, so each crash line must occur exactly once over the cases
  // run so far; the two crashes differ in their code, 255 and unknown.
  varu::testing::LogCapture log(dir, "warn");
  struct Case {
    const char* name;
    const char* script;
    bool ask_stop;         // a stop was asked before the end
    bool watched;          // the child's handle goes to the watcher
    const char* reported;  // the mod's last report, when any
    ClientState end;
    const char* code;  // in the crash text
  };
  // The same SIGKILL ends three of these clients with different results. A stop asked for
  // beforehand makes it a clean end, and so does a last report of "stopped"; with neither, the
  // adopted client counts as crashed, its exit code unknown.
  const Case cases[] = {
      {"clean", "exit 0", false, true, nullptr, ClientState::Stopped, nullptr},
      {"crash", "printf 'line one\\nline two\\n' > logs/latest.log; exit 255", false, true, nullptr,
       ClientState::Crashed, "255"},
      {"killed", "exec sleep 30", true, true, nullptr, ClientState::Stopped, nullptr},
      {"adoptedquit", "exec sleep 30", false, false, "stopped", ClientState::Stopped, nullptr},
      {"adopteddied", "exec sleep 30", false, false, nullptr, ClientState::Crashed, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRecord r = record(c.name);
    r.setup.server_id = "lobby";
    auto client = start(r, c.script, c.watched);
    if (c.reported) {
      dir.write(fmt::format("clients/{}/config/steward/client-mcp.json", c.name),
                fmt::format(R"({{"url":"http://127.0.0.1:1/mcp","token":"t","state":"{}"}})", c.reported));
      // Read in directly instead of waiting for a tick, so that the "stopped" report is known
      // before the process is killed.
      read_client_connection(registry, *client);
    }
    // The request has to come before the signal, or the watcher could see the end first and settle
    // it as a crash.
    if (c.ask_stop) client->mark_stop_requested();
    if (c.ask_stop || !c.watched) ::kill(static_cast<pid_t>(client->pid()), SIGKILL);
    // Only a tick sees an adopted client's end.
    ASSERT_TRUE(eventually(
        [&] {
          // Jumps to whatever deadline comes next instead of counting ticks from the start time,
          // because an earlier case may have moved the clock already.
          if (!c.watched)
            if (auto next = clock->next_deadline()) clock->advance_to(*next);
          return client->state() == ClientState::Stopped || client->state() == ClientState::Crashed;
        },
        timeouts::process()));
    EXPECT_EQ(client->state(), c.end);
    // The end state can be visible before the list, the record file and the hooks have followed,
    // so these are polled too.
    EXPECT_TRUE(eventually([&] { return (registry.find(c.name) != nullptr) == (c.end == ClientState::Crashed); }))
        << "a clean end leaves the list, a crash stays";
    EXPECT_TRUE(eventually([&] { return !fs::exists(dir / "clients" / c.name / "client.json"); }));
    if (c.code) {
      const std::string expected = fmt::format("Exited on its own (exit code {}).\n", c.code);
      ASSERT_TRUE(client->error());
      EXPECT_TRUE(client->error()->starts_with(expected)) << *client->error();
      if (std::string_view(c.code) == "255") {
        // The log was written with a newline after "line two"; the excerpt comes without it.
        EXPECT_EQ(*client->error(), expected + "line one\nline two");
      }
      EXPECT_TRUE(eventually([&] { return log.count(fmt::format("test client exited with code {}", c.code)) == 1; }))
          << log.text();
      EXPECT_FALSE(client->info().pid) << "an ended client shows no pid";
    } else {
      EXPECT_FALSE(client->error());
    }
    // The withdrawal is expected after a crash as well as after a clean end, for example "lobby
    // Testercrash".
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(heard);
      return std::find(withdrawn.begin(), withdrawn.end(), "lobby " + r.name) != withdrawn.end();
    })) << "the player wasn't withdrawn from its server";
  }
  EXPECT_EQ(pruned.count(), 0u) << "no client loaded packs";
}

TEST_F(ExitWatcher, AnOutsideClientWithdrawsNothingAndAPackLoadingOneStartsTheCleanUp) {
  RunRecord r = record("packs");
  // This flag is what calls for the prune hook. The server id stays unset, so there is no server
  // to withdraw the player from.
  r.setup.loads_packs = true;
  auto client = start(r, "exit 0");
  ASSERT_TRUE(pruned.wait(timeouts::process()));
  ASSERT_TRUE(ended(*client));
  with([&] {
    EXPECT_TRUE(withdrawn.empty());
    EXPECT_FALSE(changes.empty()) << "the list was announced";
  });
}

}  // namespace
}  // namespace varu::dev
