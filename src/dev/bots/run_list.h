// The list of bot-test runs: those still going, from their status in
// memory, then the finished ones, read from the `report.json` of each run
// folder, newest first.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "dev/bots/report.h"
#include "dev/manager/dev_event.h"

namespace varu::dev {

struct RunSummary {
  std::string id;
  std::string scenario;  // the scenario's name
  RunVerdict verdict = RunVerdict::Passed;
  std::string summary;
  std::string started_at;
  std::string dir;
  bool operator==(const RunSummary&) const = default;
};

// id, scenario, verdict, summary, startedAt, dir.
nlohmann::ordered_json run_summary_json(const RunSummary& summary);

// A run still going: its status, "running ({phase})" as summary and `failed`
// as verdict, since it has none yet.
RunSummary running_summary(const TestStatus& status);

// `running` (the unfinished runs, newest first) followed by the run folders
// of `tests_dir`, newest (last in byte order of the name) first, each from
// its `report.json`; at most `limit` in all. A folder whose report is
// missing or doesn't read is passed over, and so is a folder that can't be
// listed. Blocking.
std::vector<RunSummary> list_test_runs(std::span<const TestStatus> running, const std::filesystem::path& tests_dir,
                                       std::size_t limit);

}  // namespace varu::dev
