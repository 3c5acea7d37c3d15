// The summary of one run of a dev server and its JSON object. The start's
// slowest plugins come from the start analysis (console/run_start.h).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varu::dev {

struct PluginTiming {
  std::string plugin;
  std::uint64_t ms = 0;
  bool operator==(const PluginTiming&) const = default;
};

// One run of a dev server.
struct ServerRunSummary {
  std::uint32_t number = 0;
  std::uint64_t start_seq = 0;
  std::optional<std::uint64_t> end_seq;  // absent while the run goes on
  std::uint64_t started_at = 0;          // Unix milliseconds
  std::optional<std::uint64_t> ready_ms;
  std::optional<std::uint64_t> ended_at;
  std::optional<std::string> end;  // "stopped", "restarted" or "crashed"
  std::optional<std::int32_t> exit_code;
  bool adopted = false;    // read back after a restart of the dev host
  bool truncated = false;  // the run's first lines have left the console buffer
  std::vector<PluginTiming> slowest;
  std::uint32_t exceptions = 0;
};

// The summary's JSON object; absent values and false flags are left out, as
// is an empty `slowest`.
nlohmann::ordered_json write_run_summary(const ServerRunSummary& run);

}  // namespace varu::dev
