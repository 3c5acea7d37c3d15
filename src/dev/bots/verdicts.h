// The judgement of a finished bot test: each bot's verdict, the server's
// timeline and its aggregates, the scenario's server checks and
// expectations, the run's verdict and its one-line summary. Pure: no I/O,
// no clock.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "dev/bots/report.h"
#include "dev/bots/scenario.h"
#include "dev/machine/stats.h"

namespace varu::dev {

// What the runner measured besides the bots' records.
struct RunFacts {
  std::vector<ServerStats> samples;  // the server's samples, oldest first
  std::uint64_t started_ms = 0;      // Unix milliseconds
  std::optional<std::uint64_t> running_ms;  // when the bots were in game
  std::uint64_t ended_ms = 0;
  bool canceled = false;
};

// Fills the judged side of `report`: its bots' verdicts, `server` (points,
// `runningAtS`, aggregates; its `server` name is kept), `checks`,
// `expectations`, `verdict`, `summary`, `wallMs` and the scenario's echo.
// The run's error is the report's own `error`. Figures are rounded to two
// decimals; server checks compare the rounded figure, the keep-alive bound
// the measured one.
Report finish_report(Report report, const Scenario& scenario, const RunFacts& facts);

// The verdict word of a summary and a report's title: PASSED, FAILED,
// CANCELED, ERROR.
std::string verdict_word(RunVerdict verdict);

}  // namespace varu::dev
