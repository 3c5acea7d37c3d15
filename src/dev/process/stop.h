// Stopping a run by asking first and forcing later: the stop is marked
// requested (in memory and in `run.json`, so the end doesn't count as a
// crash), the stop command is typed into the console, then SIGTERM and
// SIGKILL follow, each after a time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "dev/process/attached_run.h"

namespace varu::dev {

// Waits at most `limit` for the run to end; true when it did (or had), or
// when its status can't change any more.
bool wait_run_ended(const AttachedRun& run, std::chrono::milliseconds limit);

// Stops the run: the command and `first_limit`, then SIGTERM and 10 s, then
// SIGKILL and 10 s more (to the process group of a FIFO run). The run turns
// `stopping` at once, published to `sink`. Gives the milliseconds it took,
// 0 when the run had already ended. Never fails. A run it had to kill has
// `killed` set.
std::uint64_t await_server_exit(AttachedRun& run, std::string_view stop_command, std::chrono::milliseconds first_limit,
                                const RunEventSink& sink = {});

// Kills the run at once (a stop in progress ends with it), marked as a
// requested stop, and waits 10 s at most for its end; true when it ended.
bool force_run_exit(AttachedRun& run);

// The second and third limits of a stop.
inline constexpr std::chrono::seconds kStopSignalLimit{10};

}  // namespace varu::dev
