/*
 * Follows a running test client until it ends and records how it ended. A loop on a fixed beat
 * refreshes the connection and takes usage samples, while a blocking task waits for the child
 * process and cancels the loop's token when it exits. A client without a child handle is checked
 * by its pid on the beat instead. After the loop, settle marks the client Stopped or Crashed,
 * unless the registry is closing.
 */
#include "dev/clients/client_watch.h"

#include <sys/wait.h>

#include <fmt/format.h>

#include <cmath>
#include <system_error>

#include "core/async/runtime.h"
#include "core/async/timer.h"
#include "core/ignore.h"
#include "core/log.h"
#include "core/util/time.h"
#include "dev/clients/connection.h"
#include "dev/console/logs.h"
#include "dev/machine/stats.h"
#include "dev/process/server_files.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_dev::clients";
constexpr std::size_t kCrashLines = 20;
constexpr std::size_t kExcerptLines = 25;

// While a client is still on its way, its connection is read on each tick; once in game or
// disconnected, on every fourth.
bool refresh_on(ClientState state, std::uint64_t tick) {
  const bool settled = state == ClientState::InGame || state == ClientState::Disconnected;
  return !settled || tick % 4 == 0;
}

// Keeps one decimal: 12.34 becomes 123.4, rounds to 123 and gives 12.3.
double round_tenth(double v) { return std::round(v * 10) / 10; }

void sample(TestClientRegistry& registry, TestClient& client, UsageTracker& tracker) {
  const std::uint32_t pid = client.pid();
  // The tracker's readings belong to one process. With a new pid it starts afresh, or the figures
  // of two processes would be mixed.
  if (pid != tracker.pid) tracker = UsageTracker{.pid = pid};
  if (pid == 0) return;
  const auto usage = process_usage(tracker);
  if (!usage) return;
  ServerStats s;
  s.t = core::now_unix_ms();
  if (usage->cpu) s.cpu = round_tenth(*usage->cpu);
  s.rss_mb = usage->rss_mb;
  s.threads = usage->threads;
  client.add_sample(s);
  registry.announce_stats(client, s);
}

void settle(TestClientRegistry& registry, const std::shared_ptr<TestClient>& client, std::optional<int> exit_code) {
  const ClientInfo& fixed = client->fixed();
  const auto hooks = registry.hooks();
  if (fixed.setup.server_id && hooks && hooks->withdraw) hooks->withdraw(*fixed.setup.server_id, fixed.name);

  // A requested stop is clean whatever the exit code. Otherwise code 0 is, and when no code is
  // known the client's own report decides.
  const bool clean = client->stop_requested() || (exit_code ? *exit_code == 0 : client->reported_stopped());
  if (clean) {
    set_client_state(registry, *client, ClientState::Stopped);
    // A clean end takes the client out of the registry. A crashed one stays listed, so its error
    // can still be read.
    registry.remove_client(client);
  } else {
    const std::string excerpt =
        client->dir().empty() ? std::string() : read_client_log_tail(client->dir(), kCrashLines);
    // Set before the state, so whoever sees Crashed finds the text already there.
    client->set_error(crash_text(exit_code, excerpt));
    core::log::write(core::log::Level::Warn, kTarget,
                     fmt::format("test client exited with code {}", exit_code ? std::to_string(*exit_code) : "unknown"),
                     {{"client", client->id()}});
    set_client_state(registry, *client, ClientState::Crashed);
    if (!client->dir().empty()) {
      // A record file that can't be removed doesn't keep the end from being announced.
      std::error_code ignored;
      fs::remove(fs::path(client->dir()) / kClientRecordFile, ignored);
    }
  }
  registry.announce_changed();
  if (fixed.setup.loads_packs && hooks && hooks->prune)
    registry.spawn_task([prune = hooks->prune] { prune(); });
}

// The watch loop; gives false when the registry closed before the end.
void watch(TestClientRegistry& registry, const std::shared_ptr<TestClient>& client,
           std::optional<core::ChildProcess> child) {
  // The child's end cancels `ended`; the registry's closing cancels it too.
  const core::async::CancelToken ended = registry.closing().child();
  std::optional<int> status;
  core::async::JoinHandle<void> reaper;
  if (child) {
    // Holds child and status by reference, which is sound because watch joins this task before it
    // returns. A wait that fails leaves status empty but still cancels the token, so the loop
    // can't run on.
    reaper = core::async::spawn_blocking([&child, &status, ended] {
      auto r = child->wait(&ended);
      if (r) status = *r;
      ended.cancel();
    });
  }
  core::async::Interval beat(core::async::Clock::now(), kClientWatchTick);
  UsageTracker tracker;
  std::uint64_t tick = 0;
  bool gone = false;
  while (!gone) {
    if (!beat.tick(ended)) break;
    ++tick;
    // Without a child nothing cancels the token when the process ends, so the pid is probed on
    // each tick.
    if (!child && !pid_alive(client->pid())) {
      gone = true;
      break;
    }
    if (refresh_on(client->state(), tick)) read_client_connection(registry, *client);
    if (tick % 4 == 0) sample(registry, *client, tracker);
  }
  // Joined before status is read: until then the other thread may still write it.
  if (reaper.valid())
    core::ignore(reaper.join(core::async::Until::forever()), "the reaper ends with the child or the registry");
  if (registry.closing().is_cancelled()) return;  // the registry went: nothing to settle into
  std::optional<int> code;
  // A child killed by a signal has no exit code. The code stays empty, and if the end counts as a
  // crash its text says "unknown".
  if (status && WIFEXITED(*status)) code = WEXITSTATUS(*status);
  settle(registry, client, code);
}

}  // namespace

std::string crash_text(std::optional<int> exit_code, std::string_view excerpt) {
  return fmt::format("Exited on its own (exit code {}).\n{}", exit_code ? std::to_string(*exit_code) : "unknown",
                     excerpt);
}

void spawn_exit_watcher(TestClientRegistry& registry, std::shared_ptr<TestClient> client,
                        std::optional<core::ChildProcess> child) {
  // The task shares ownership of the client but refers to the registry, which must outlive it. The
  // lambda is mutable so that the child can be moved out.
  registry.spawn_task([&registry, client = std::move(client), child = std::move(child)]() mutable {
    watch(registry, client, std::move(child));
  });
}

// Takes 25 lines where a crash error keeps 20, and adds the summary of the disconnect.
ClientLogExcerpt client_log_excerpt(const fs::path& client_dir) {
  return ClientLogExcerpt{read_client_log_tail(client_dir, kExcerptLines), client_disconnect_summary(client_dir)};
}

}  // namespace varu::dev
