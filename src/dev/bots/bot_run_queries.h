// The pieces of the bot-test service that need no running bots: the check
// that no run is going, the resolution of a scenario given by file or name
// against the workspaces' roots and listed scenarios, the reading of a
// finished run's reports back from its folder, and the status a finished
// run's report gives.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/bots/report.h"
#include "dev/bots/run_shared.h"
#include "dev/bots/scenario_listing.h"
#include "dev/manager/dev_event.h"
#include "dev/manager/dev_manager.h"

namespace varu::dev {

// The folders of the registered workspaces that loaded, in the list's order.
std::vector<std::filesystem::path> workspace_roots(const DevManager& manager);
// Each loaded workspace whose manifest lists `tests` patterns, with its
// root and patterns.
std::vector<ScenarioSource> workspace_scenario_sources(const DevManager& manager);
// The scenarios of every workspace, read in the blocking pool; an error
// while listing gives none.
std::vector<ScenarioEntry> list_workspace_scenarios(const DevManager& manager);

// `dev_test_busy` naming the run that hasn't finished, if any.
core::Status check_no_run_going(const BotTests& tests);

// The scenario file that `text` names: an absolute path that exists; else
// the first root under which the relative path exists; else the file of the
// one listed scenario whose name equals the text or whose file's stem equals
// the text's (trailing ".json"s removed), ASCII case ignored.
// `dev_test_unknown` when none matches, `dev_test_ambiguous` with the
// matching files when several do. Blocking.
core::Result<std::filesystem::path> resolve_scenario_file(std::string_view text,
                                                          std::span<const std::filesystem::path> roots,
                                                          std::span<const ScenarioEntry> listed);
// Its two halves: the file that exists, and the match among the listed.
std::optional<std::filesystem::path> existing_scenario_file(std::string_view text,
                                                            std::span<const std::filesystem::path> roots);
core::Result<std::filesystem::path> scenario_by_name(std::string_view text, std::span<const ScenarioEntry> listed);

// A caller's run id, trimmed; an empty one counts as none.
std::optional<std::string> given_run_id(const std::optional<std::string>& id);

// A finished run read back: its report, `report.md` (made anew when the
// file can't be read) and its folder.
struct StoredReport {
  Report report;
  std::string markdown;
  std::filesystem::path dir;
};
// Without an id the newest run folder of `tests_dir` that holds a
// `report.json`. An id starting with "." or holding a slash or backslash is
// refused as not a run id. Blocking.
core::Result<StoredReport> read_stored_report(const std::filesystem::path& tests_dir,
                                              const std::optional<std::string>& run_id);

// The status of a finished run, as its report tells it.
TestStatus status_from_report(const Report& report);

// The status of the run of that id in memory (without an id the newest),
// after waiting up to `wait` for its end (a run already ended answers at
// once); a run no longer in memory answers the status its report gives.
core::Result<TestStatus> run_status(const BotTests& tests, const std::filesystem::path& tests_dir,
                                    const std::optional<std::string>& run_id, std::chrono::milliseconds wait);

// Fires the cancellation of the run of that id (without an id the newest
// not finished) and marks it canceling, unless it has ended; answers its
// status. `dev_test_none` when no such run is in memory.
core::Result<TestStatus> cancel_run(const BotTests& tests, const std::optional<std::string>& run_id);

}  // namespace varu::dev
