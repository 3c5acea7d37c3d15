// The text `dev_server_logs` answers: a dev server's console log shaped to
// be read in one pass. Up to five blocks, in order: the run header, the
// numbered lines (with a separator before each run's first line when all
// kept runs are stacked) or the raw text, the note on lines the workspace's
// `logs.hide` rules took away, the exception groups, and the footer that
// names the source and the next line's number. Pure functions of the
// answer `server_log` gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dev/manager/server_log.h"
#include "dev/records/runs.h"

namespace varu::dev {

std::string format_server_log(const ServerLogAnswer& view);

// The line block, one entry per output line: "#{seq} {text}" when
// `numbered`, else the text.
std::vector<std::string> format_log_lines(const ServerLogAnswer& view, bool numbered);

// "Run {n} ({kept} kept[, the current one]): {summary}[; {slowest}]".
std::string format_run_header(const ServerRunSummary& run, const std::vector<ServerRunSummary>& runs);

// Start time, how it ended (or ", running"), its exit code where it tells
// something, the ready time, and whether it was read back or cut.
std::string format_run_summary(const ServerRunSummary& run);

// "HH:MM:SS" in local time; "HH:MM:SS UTC" when local time can't be had.
std::string clock_time_text(std::uint64_t unix_ms);

// "slowest to enable: Demo 1.2 s, ..."; empty without timings.
std::string slowest_plugins_text(const ServerRunSummary& run);

// "{n} line(s) hidden by logs.hide ({rule} {n}, ...)[, {kinds} among
// them]"; empty when nothing was hidden.
std::string hidden_lines_text(const HiddenReport& hidden);

}  // namespace varu::dev
