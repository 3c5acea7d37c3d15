/*
 * Collects what a clean-up needs from the manager (server folders with their log limits, the ids
 * of the test clients), passes it to the cleanup code and logs the outcome. `clean_dev_files`
 * covers servers and clients on the calling thread and takes the launch lock itself.
 * `prune_test_clients` covers the clients alone in a blocking job and leaves the lock to its
 * caller. Both get their ids from `prune_client_items`, which must run under that lock for the ids
 * to stay true until the removal.
 */
#include "dev/manager/dev_clean.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>

#include "core/async/runtime.h"
#include "core/log.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/registry.h"
#include "dev/process/server_files.h"

namespace varu::dev {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_dev::cleanup";
// Matched to the report's `kinds` by position: `kinds[2]` is written as "clients". A name must
// stand at its kind's index, and a missing one would still compile and leave an empty string.
constexpr std::array<std::string_view, kReportedKinds> kKindNames = {"server_logs", "crash_reports", "clients",
                                                                     "client_logs", "client_downloads"};

}  // namespace

ClientIds prune_client_items(const TestClientRegistry& registry) {
  return registry.with_clients([](const auto& clients) {
    ClientIds ids;
    for (const auto& [id, client] : clients) {
      ids.registered.insert(id);
      const ClientState state = client->state();
      // Both sets are filled in one pass, so live ids are always among the registered ones: one
      // client in game and one stopped give two registered ids and one live.
      if (state != ClientState::Stopping && state != ClientState::Stopped) ids.live.insert(id);
    }
    return ids;
  });
}

core::Result<CleanupReport> clean_dev_files(DevManager& manager, bool dry_run) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<CleanServer> servers;
  for (const auto& entry : server_handles(manager)) {
    const auto link = entry->link();
    const auto dir = server_files_dir(entry->config(), manager.dev_home() / "servers");
    if (!dir) continue;
    // Each limit falls back on its own: a link that sets only the number of files still gets the
    // default days, and a server without a link gets both defaults.
    servers.push_back(CleanServer{
        *dir, link ? link->log_keep_files.value_or(kDefaultKeepLogFiles) : kDefaultKeepLogFiles,
        link ? link->log_keep_days.value_or(kDefaultKeepLogDays) : kDefaultKeepLogDays, entry->record_folder});
  }
  TestClientRegistry& registry = manager.test_clients();
  // Taken before the ids are read and held until the return; otherwise a client could start in
  // between and its folder be judged by an outdated list.
  auto guard = registry.launch_lock().lock(core::async::Until::forever());
  const ClientIds ids = prune_client_items(registry);
  const fs::path clients = manager.dev_home() / "clients";
  const fs::path cache = manager.dev_home() / "cache" / "client-downloads";
  CleanupReport report = dev_clean_pass(servers, clients, cache, ids, dry_run);
  report.elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  core::log::write(core::log::Level::Info, kTarget,
                   fmt::format("dev clean: {}", fmt::join(format_cleanup_line(report), "; ")),
                   {{"dry_run", dry_run ? "true" : "false"},
                    {"bytes", std::to_string(report.freed_bytes)},
                    {"errors", std::to_string(report.errors.size())}});
  return report;
}

core::Status prune_test_clients(DevManager& manager, bool prune_folders) {
  const ClientIds ids = prune_client_items(manager.test_clients());
  const fs::path clients = manager.dev_home() / "clients";
  const fs::path cache = manager.dev_home() / "cache" / "client-downloads";
  // Captures copies, so the job owns its ids and paths and needs nothing from this frame or the
  // registry.
  auto job = core::async::spawn_blocking([=] {
    CleanupPlan plan;
    plan_client_cleanup(clients, cache, ids, prune_folders, now_file_time(), plan);
    return apply_cleanup(plan);
  });
  auto report = job.join(core::async::Until::forever());
  if (!report) return core::fail(core::CoreError::io_other("blocking task", job.abandon_reason()));
  if (report->total_files() != 0)
    core::log::write(core::log::Level::Info, kTarget,
                     fmt::format("test clients pruned: {}", fmt::join(format_cleanup_line(*report), "; ")),
                     {{"bytes", std::to_string(report->freed_bytes)}});
  // A failed removal is only logged; the call still succeeds.
  for (const std::string& error : report->errors)
    core::log::write(core::log::Level::Warn, kTarget, fmt::format("'test clients' cleanup: couldn't remove {}", error),
                     {});
  return {};
}

nlohmann::ordered_json clean_report_json(const CleanupReport& report) {
  // The ordered type keeps keys as they are inserted, so moving an assignment changes the text of
  // the answer.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["dryRun"] = report.dry_run;
  nlohmann::ordered_json kinds = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < kReportedKinds; ++i) {
    kinds.push_back({{"kind", kKindNames[i]}, {"items", report.kinds[i].files}, {"bytes", report.kinds[i].bytes}});
  }
  out["kinds"] = std::move(kinds);
  out["bytes"] = report.freed_bytes;
  out["cache"] = {{"items", report.kept_packs}, {"bytes", report.kept_bytes}};
  out["errors"] = report.errors;
  out["ms"] = report.elapsed_ms;
  return out;
}

}  // namespace varu::dev
