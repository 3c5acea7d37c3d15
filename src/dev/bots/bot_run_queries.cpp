/*
 * Answers the questions about bot tests that can be settled from the workspaces, the runs in
 * memory and the run folders on disk. Starting a run draws on the first half: no other run may be
 * going, and the scenario text is resolved to a file, first on disk and then among the listed
 * names. Status queries try the runs in memory first and fall back to the stored report, which is
 * turned into the same status type, so callers needn't know where the answer came from.
 */
#include "dev/bots/bot_run_queries.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/ascii.h"
#include "core/async/wait.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "dev/bots/report_md.h"

namespace varu::dev {

namespace {

namespace fs = std::filesystem;

// The `error_code` overload doesn't throw on a file system error: a path that can't be examined
// counts as missing.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool iequal(std::string_view a, std::string_view b) { return base::equal_ignoring_ascii_case(a, b); }

core::CoreError no_report(std::string message) { return core::CoreError::area("dev_test_no_report", std::move(message)); }

}  // namespace

std::vector<fs::path> workspace_roots(const DevManager& manager) {
  std::vector<fs::path> roots;
  manager.scan_workspaces([&](const std::vector<WorkspaceEntry>& list) {
    // The manifest is a variant; an entry holding another alternative than the loaded workspace
    // has no usable manifest and is passed over.
    for (const auto& entry : list)
      if (std::holds_alternative<std::shared_ptr<const LoadedWorkspace>>(entry.manifest)) roots.push_back(entry.root);
  });
  return roots;
}

std::vector<ScenarioSource> workspace_scenario_sources(const DevManager& manager) {
  std::vector<ScenarioSource> sources;
  manager.scan_workspaces([&](const std::vector<WorkspaceEntry>& list) {
    for (const auto& entry : list) {
      // `get_if` gives null for a workspace that didn't load, so `w` must be tested before the
      // manifest is read.
      const auto* w = std::get_if<std::shared_ptr<const LoadedWorkspace>>(&entry.manifest);
      if (w && !(*w)->manifest.tests.empty())
        sources.push_back(ScenarioSource{.workspace = (*w)->id, .root = entry.root, .patterns = (*w)->manifest.tests});
    }
  });
  return sources;
}

std::vector<ScenarioEntry> list_workspace_scenarios(const DevManager& manager) {
  const auto sources = workspace_scenario_sources(manager);
  if (sources.empty()) return {};
  return scan_scenarios(sources);
}

core::Status check_no_run_going(const BotTests& tests) {
  const auto run = tests.unfinished();
  if (!run) return {};
  // One copy of the status, so that the id and the scenario in the message belong to the same
  // moment.
  const TestStatus s = run->status_copy();
  return core::fail(core::CoreError::area(
      "dev_test_busy", fmt::format("A bot test is already running ({}, {}): wait for it or cancel it.", s.id, s.scenario)));
}

std::optional<fs::path> existing_scenario_file(std::string_view text, std::span<const fs::path> roots) {
  // Absolute paths are settled before the roots are tried, so they work with no workspace
  // registered. A missing one gives none at once.
  if (text.starts_with('/')) {
    if (path_exists(fs::path(text))) return fs::path(text);
    return std::nullopt;
  }
  // Order of the roots decides: when two workspaces both hold `tests/smoke.json`, the earlier one
  // wins without an ambiguity error.
  for (const fs::path& root : roots)
    if (const fs::path joined = root / fs::path(text); path_exists(joined)) return joined;
  return std::nullopt;
}

core::Result<fs::path> resolve_scenario_file(std::string_view text, std::span<const fs::path> roots,
                                             std::span<const ScenarioEntry> listed) {
  // A file on disk beats a listed name, so giving a path is the way out when a name is ambiguous.
  if (auto file = existing_scenario_file(text, roots)) return *file;
  return scenario_by_name(text, listed);
}

core::Result<fs::path> scenario_by_name(std::string_view text, std::span<const ScenarioEntry> listed) {
  // Lower case first, so that the suffix test also catches ".JSON": "Lobby-Load.JSON" becomes
  // "lobby-load".
  std::string stem_text = base::lower_ascii(text);
  while (stem_text.ends_with(".json")) stem_text.resize(stem_text.size() - 5);
  std::vector<const ScenarioEntry*> matches;
  for (const ScenarioEntry& e : listed)
    if (iequal(e.name, text) || iequal(fs::path(e.file).stem().string(), stem_text)) matches.push_back(&e);
  if (matches.size() == 1) return fs::path(matches.front()->file);
  if (matches.empty()) {
    std::string detail;
    if (listed.empty()) {
      detail = "no workspace lists scenarios (varu-dev.yml `tests: tests/*.json`); give a file's path";
    } else {
      std::vector<std::string> names;
      for (const ScenarioEntry& e : listed) names.push_back(e.name);
      detail = fmt::format("listed: {}", fmt::join(names, ", "));
    }
    // The detail helps the caller choose: the listed names, or how to list scenarios when there
    // are none.
    return core::fail(
        core::CoreError::area("dev_test_unknown", fmt::format("There's no scenario \"{}\".", text), {}, detail));
  }
  std::vector<std::string> files;
  for (const ScenarioEntry* e : matches) files.push_back(e->file);
  return core::fail(core::CoreError::area("dev_test_ambiguous",
                                          fmt::format("Several scenarios are called \"{}\": give the file.", text), {},
                                          fmt::format("{}", fmt::join(files, "\n"))));
}

// A blank id becomes none, which the functions below take as "the newest run" and not as a run
// with an empty name.
std::optional<std::string> given_run_id(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  std::string_view s = *id;
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

core::Result<StoredReport> read_stored_report(const fs::path& tests_dir, const std::optional<std::string>& run_id) {
  fs::path dir;
  std::string id;
  if (!run_id) {
    std::vector<fs::path> entries = core::folder_paths(tests_dir);
    // Run ids that begin with date and time, such as "20261229-100000-b", sort by age as plain
    // text, so the last name is the newest run.
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      if (path_exists(*it / "report.json")) {
        dir = *it;
        break;
      }
    if (dir.empty()) return core::fail(no_report("No bot test has finished yet: varu dev test run <scenario>."));
    id = dir.filename().string();
  } else {
    id = *run_id;
    // The id is joined to `tests_dir` as one folder name; a separator or a leading dot would let
    // it name something other than a run's folder.
    if (id.starts_with('.') || id.find_first_of("/\\") != std::string::npos)
      return core::fail(core::CoreError::invalid_input(fmt::format("\"{}\" isn't a run id.", id)));
    dir = tests_dir / id;
  }
  auto bytes = core::read_whole_file(dir / "report.json");
  if (!bytes)
    return core::fail(no_report(fmt::format("Run {} has no report (still running, or unknown): varu dev test list.", id)));
  auto report = parse_report(*bytes);
  if (!report) return core::fail(core::CoreError::json("report.json", report.error()));
  auto markdown = core::read_whole_file(dir / "report.md");
  // The text is made before the report is moved into the result below. A remade `report.md` is
  // only returned, not written to disk.
  std::string md = markdown ? std::move(*markdown) : render_report_md(*report);
  return StoredReport{.report = std::move(*report), .markdown = std::move(md), .dir = std::move(dir)};
}

// Rebuilds the status from the report alone. Scenario fields are read defensively, since the
// scenario is free-form JSON: a missing or wrongly typed name gives the run id, a wrong duration
// gives 0. `ends_ms` isn't set here.
TestStatus status_from_report(const Report& r) {
  TestStatus s;
  s.id = r.id;
  const auto name = r.scenario.is_object() ? r.scenario.find("name") : r.scenario.end();
  s.scenario = name != r.scenario.end() && name->is_string() ? name->get<std::string>() : r.id;
  s.file = r.file;
  s.server = r.server.server;
  s.phase = TestPhase::Done;
  s.started_at = r.started_at;
  const auto started = core::parse_rfc3339(r.started_at);
  const std::int64_t ms = started ? core::unix_ms_of(*started) : 0;
  // An unreadable or pre-1970 start gives 0, because the field is unsigned and a negative value
  // would wrap to a huge one.
  s.started_ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  // The report holds seconds since the start: 12.25 becomes the start plus 12250 ms. Negative
  // offsets are raised to 0 before the unsigned cast.
  if (r.server.running_at_s)
    s.running_ms = s.started_ms + static_cast<std::uint64_t>(std::max(0.0, *r.server.running_at_s * 1000.0));
  const auto duration = r.scenario.is_object() ? r.scenario.find("durationS") : r.scenario.end();
  s.duration_s = duration != r.scenario.end() && duration->is_number_integer() && duration->get<std::int64_t>() >= 0
                     ? duration->get<std::uint64_t>()
                     : 0;
  for (const BotReport& b : r.bots) {
    s.disconnects += b.disconnects.size();
    TestBot bot{.name = b.name, .client_id = b.client_id, .behavior = b.behavior};
    bot.state = !b.client_id || b.join_error ? "not_joined" : "stopped";
    // The order matters: a bot that never joined may have no outcome and would otherwise read
    // "idle", and a failed outcome is "failed" even when it was also cut.
    if (b.verdict == BotVerdict::NotJoined)
      bot.behavior_state = "failed";
    else if (!b.outcome)
      bot.behavior_state = "idle";
    else if (!b.outcome->ok)
      bot.behavior_state = "failed";
    else if (b.outcome->cut)
      bot.behavior_state = "cut";
    else
      bot.behavior_state = "passed";
    // The join error takes precedence; otherwise the first disconnect is told, as later ones may
    // only follow from it.
    if (b.join_error)
      bot.note = b.join_error;
    else if (!b.disconnects.empty())
      bot.note = b.disconnects.front().reason;
    s.bots.push_back(std::move(bot));
  }
  s.verdict = r.verdict;
  s.summary = r.summary;
  s.error = r.error;
  s.canceling = false;
  s.dir = r.dir;
  return s;
}

core::Result<TestStatus> run_status(const BotTests& tests, const fs::path& tests_dir,
                                    const std::optional<std::string>& run_id, std::chrono::milliseconds wait) {
  // `false` lets a finished run be found too; `cancel_run` passes `true` so that, without an id,
  // only a run still going is taken.
  if (const auto run = tests.find(run_id, false)) {
    if (wait.count() > 0) {
      auto finished = run->finished_signal();
      (void)finished.wait_for([](bool done) { return done; }, core::async::Until::timeout(wait));
    }
    return run->status_copy();
  }
  auto stored = VARU_TRY(read_stored_report(tests_dir, run_id));
  return status_from_report(stored.report);
}

core::Result<TestStatus> cancel_run(const BotTests& tests, const std::optional<std::string>& run_id) {
  const auto run = tests.find(run_id, true);
  if (!run) return core::fail(core::CoreError::area("dev_test_none", "No bot test is running."));
  // An ended run is left untouched, so canceling it by id just answers its final status without
  // marking it canceling.
  if (!run->finished()) {
    // Marked first, so that a runner ending at once already shows it.
    run->update([](TestStatus& s) { s.canceling = true; });
    run->cancel().cancel();
  }
  return run->status_copy();
}

}  // namespace varu::dev
