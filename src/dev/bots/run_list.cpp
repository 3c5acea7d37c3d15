/*
 * Builds one list of run summaries from two sources, the statuses held in memory and the report
 * files on disk. The running entries use up the limit first, so finished runs only get the room
 * that is left. The JSON form is a plain field-by-field copy with the verdict written as its name.
 */
#include "dev/bots/run_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/util/fs.h"
#include "core/util/path_name.h"

namespace varu::dev {

namespace fs = std::filesystem;

nlohmann::ordered_json run_summary_json(const RunSummary& s) {
  return nlohmann::ordered_json{{"id", s.id},         {"scenario", s.scenario},    {"verdict", verdict_name(s.verdict)},
                                {"summary", s.summary}, {"startedAt", s.started_at}, {"dir", s.dir}};
}

RunSummary running_summary(const TestStatus& status) {
  return RunSummary{.id = status.id,
                    .scenario = status.scenario,
                    .verdict = RunVerdict::Failed,
                    .summary = fmt::format("running ({})", test_phase_name(status.phase)),
                    .started_at = status.started_at,
                    .dir = status.dir};
}

std::vector<RunSummary> list_test_runs(std::span<const TestStatus> running, const fs::path& tests_dir,
                                       std::size_t limit) {
  std::vector<RunSummary> out;
  for (const TestStatus& status : running) {
    if (out.size() >= limit) return out;
    out.push_back(running_summary(status));
  }

  std::vector<std::string> names;
  for (const fs::directory_entry& entry : core::list_folder(tests_dir).entries) {
    names.push_back(entry.path().filename().string());
  }
  // Folder names are run ids that begin with a UTC stamp, so byte order is time order and walking
  // backwards gives the newest first. Stopping at the limit means older reports are never opened.
  std::sort(names.begin(), names.end());
  for (auto name = names.rbegin(); name != names.rend() && out.size() < limit; ++name) {
    auto bytes = core::read_whole_file(tests_dir / *name / "report.json");
    // A skipped folder doesn't count towards the limit; the loop goes on to an older one instead.
    if (!bytes) continue;
    auto report = parse_report(*bytes);
    if (!report) continue;
    const auto scenario_name =
        report->scenario.is_object() ? report->scenario.find("name") : report->scenario.end();
    // The name is looked up only in an object and used only if it is a string; otherwise the
    // folder name stands in for it.
    const bool named = report->scenario.is_object() && scenario_name != report->scenario.end() &&
                       scenario_name->is_string();
    out.push_back(RunSummary{.id = *name,
                             .scenario = named ? scenario_name->get<std::string>() : *name,
                             .verdict = report->verdict,
                             .summary = report->summary,
                             .started_at = report->started_at,
                             .dir = report->dir});
  }
  return out;
}

}  // namespace varu::dev
