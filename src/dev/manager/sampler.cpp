#include "dev/manager/sampler.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>

#include "core/async/runtime.h"
#include "core/async/timer.h"
#include "core/http/factories.h"
#include "core/util/time.h"
#include "dev/process/process_table.h"
#include "dev/process/rcon.h"
#include "dev/process/steward_slot.h"
#include "dev/machine/stats.h"
#include "dev/mcp/steward.h"

namespace varu::dev {

namespace {

std::optional<std::string> steward_status_text(DevManager& manager, ServerEntry& entry, const ServerConfig& config) {
  auto client = server_steward_endpoint(entry.steward, config, manager.dev_home() / "servers", core::shared_http_client());
  if (!client) return std::nullopt;
  auto reply = steward_call_tool(*client, "server_status", Json::object(), std::chrono::seconds(3));
  if (!reply || reply->is_error) return std::nullopt;
  return reply->text;
}

}  // namespace

GameFigures poll_entry_figures(DevManager& manager, ServerEntry& entry) {
  const ServerConfig config = entry.config();
  CommandSender rcon = [&](std::string_view command) { return rcon_command(entry.rcon, config, command); };
  const bool has_rcon = rcon_target(config).has_value();
  return poll_server_figures(config.kind, has_rcon ? &rcon : nullptr, entry.unknown_commands,
                             [&] { return steward_status_text(manager, entry, config); });
}

void sample_server_stats(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                         const std::shared_ptr<AttachedRun>& run, SamplerTiming timing) {
  UsageTracker usage{.pid = run->pid};
  std::uint64_t taken = 0;
  GameFigures figures;
  // Missed beats are skipped, not bunched.
  core::async::Interval beat(timing.interval);
  // A poll that outlived its wait is still running: no second one is
  // started beside it (its late figures are taken when it ends).
  std::optional<core::async::JoinHandle<GameFigures>> pending;
  while (true) {
    if (!beat.tick()) return;

    if (std::holds_alternative<RunEnded>(run->status())) return;
    if (run->sampled_pid() == run->pid && run->fifo_run()) {
      run->set_sampled_pid(newest_child_pid(run->pid, run->process_name));
    }
    const std::uint32_t pid = run->sampled_pid();
    if (pid != usage.pid) usage = UsageTracker{.pid = pid};
    auto reading = process_usage(usage);
    if (!reading) continue;
    if (pending && pending->is_finished()) {
      if (auto got = pending->join(core::async::Until::forever()); got && got->any()) figures = *got;
      pending.reset();
    }
    if (taken % 5 == 0 && !pending && std::holds_alternative<RunRunning>(run->status())) {
      auto held = manager.hold();
      auto poll = core::async::spawn_blocking([&manager, held, entry] { return poll_entry_figures(manager, *entry); });
      // A slow poll is left running: the figures of the last one stay.
      if (auto got = poll.join(core::async::Until::timeout(timing.poll_limit)); got) {
        if (got->any()) figures = *got;
      } else {
        pending = std::move(poll);
      }
    }
    ++taken;
    ServerStats sample{.t = core::now_unix_ms(),
                       .rss_mb = reading->rss_mb,
                       .threads = reading->threads,
                       .tps = figures.tps,
                       .mspt = figures.mspt,
                       .players = figures.players,
                       .max_players = figures.max_players};
    if (reading->cpu) sample.cpu = std::round(*reading->cpu * 10.0) / 10.0;
    entry->add_stats(sample);
    manager.publish(StatsEvent{entry->id, sample});
  }
}

}  // namespace varu::dev
