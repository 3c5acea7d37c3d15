// The statistics sampler of a running server: every second one sample of
// the Java process's CPU share, memory and threads, and every fifth one the
// game's own figures (TPS, MSPT, players) by console commands over RCON or
// from the Steward plugin, kept with the registry entry (the last 600) and
// published as `dev_stats`.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"
#include "dev/process/attached_run.h"
#include "dev/process/figures.h"

namespace varu::dev {

// One figures poll of the server: RCON by kind with the per-server
// fallback to plain commands, else (or when RCON gave nothing) Steward.
GameFigures poll_entry_figures(DevManager& manager, ServerEntry& entry);

struct SamplerTiming {
  std::chrono::milliseconds interval{1000};
  std::chrono::milliseconds poll_limit{3000};
};

// Runs until the run has ended (blocking); one task per run.
void sample_server_stats(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                         const std::shared_ptr<AttachedRun>& run, SamplerTiming timing = {});

}  // namespace varu::dev
