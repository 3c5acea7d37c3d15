// The console processor of a run: stores each line the followers read,
// notices readiness (the first line matching the run's ready pattern while
// it starts), feeds the run's exception tracker and publishes the lines in
// `dev_log` events of at most 200 lines, at least every 100 ms.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dev/process/attached_run.h"
#include "dev/process/console.h"

namespace varu::dev {

inline constexpr std::size_t kLogBatch = 200;

// Publishes the batch as one `dev_log` event when it holds lines, and empties it.
void flush_log_batch(const std::string& server_id, std::vector<ConsoleLine>& batch, const RunEventSink& sink);

// Runs until both followers are done and the channel is drained. Blocking.
void process_console_lines(AttachedRun& run, LineChannel& channel, const RunEventSink& sink);

}  // namespace varu::dev
