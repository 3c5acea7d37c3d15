// The bench's clean-up on request (`dev_clean`): every registered server's
// rotated logs and crash reports, then the test clients' old folders, logs
// and pack copies, applied or only measured, while no test client starts.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "core/json/param_list.h"
#include "dev/cleanup/cleanup_plan.h"
#include "dev/clients/headless_clients.h"

namespace varu::dev {

class DevManager;

// The params of a clean: the host's `dev_clean` reads them by this
// description, and the MCP's `dev_clean` tool states its schema by it.
struct CleanParams {
  bool dry_run = false;
};
inline constexpr auto kCleanParams =
    core::json::param_list<CleanParams>(core::json::optional_param<&CleanParams::dry_run>("dryRun"));

// The registry's live ids (state neither stopping nor stopped) and all its
// ids, read under its read lock.
ClientIds prune_client_items(const TestClientRegistry& registry);

// Runs the pass (blocking) holding the launch lock; the report's elapsed time
// covers the whole call. Never fails today.
core::Result<CleanupReport> clean_dev_files(DevManager& manager, bool dry_run);

// The client pass alone (old folders and logs only with `prune_folders`,
// the pack pass always) on the blocking pool: "test clients pruned: {}"
// when anything went, one warning per error. The caller holds the launch
// lock. `Io` "blocking task" when the job didn't end.
core::Status prune_test_clients(DevManager& manager, bool prune_folders);

// The answer: {dryRun, kinds: [{kind, items, bytes}], bytes, cache: {items,
// bytes}, errors, ms}.
nlohmann::ordered_json clean_report_json(const CleanupReport& report);

}  // namespace varu::dev
