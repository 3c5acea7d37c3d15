// Statistics of dev servers and of the machine: the parsers of the answers
// servers give to the statistics console commands and to Steward's
// `server_status` tool, the process and machine figures read from /proc
// (through core/util/proc.h), the
// sample record, and the machine's memory and CPU budget. The parsers keep
// no state and never fail; the readers do blocking file reads.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/thread_annotations.h"
#include "core/util/proc.h"

namespace varu::dev {

// One statistics sample of a server; every figure but `t` may be absent.
struct ServerStats {
  std::uint64_t t = 0;  // Unix milliseconds
  std::optional<double> cpu;  // percent of one core
  std::optional<std::uint64_t> rss_mb;
  std::optional<std::uint32_t> threads;
  std::optional<double> tps;
  std::optional<double> mspt;
  std::optional<std::uint32_t> players;
  std::optional<std::uint32_t> max_players;
};

// The sample's JSON object, keys in declaration order, absent figures left
// out; a number that is not finite is written as null.
nlohmann::ordered_json write_server_stats(const ServerStats& stats);

// ---- console answers (formatting codes removed first) ----

// MSPT from the answer to `minecraft:tick query`.
std::optional<double> parse_mspt(std::string_view answer);
// The one-minute TPS from the answer to `spigot:tps`.
std::optional<double> parse_spigot_tps(std::string_view answer);
// The average MSPT of the shortest window from the answer to `paper:mspt`.
std::optional<double> parse_paper_mspt(std::string_view answer);

struct PlayerCount {
  std::uint32_t players = 0;
  std::uint32_t max_players = 0;
  bool operator==(const PlayerCount&) const = default;
};
// Players and the player limit from the answer to `minecraft:list`.
std::optional<PlayerCount> parse_player_list(std::string_view answer);

struct StewardStatus {
  std::optional<PlayerCount> players;
  std::optional<double> tps;
  std::optional<double> mspt;
};
// The figures of Steward's `server_status` text, as it is; each on its own.
StewardStatus parse_steward_status(std::string_view text);

// ---- the machine and its processes ----

struct ProcessUsage {
  std::optional<double> cpu;  // percent of one core; absent on the first reading
  std::optional<std::uint64_t> rss_mb;
  std::optional<std::uint32_t> threads;
};

// What `process_usage` keeps of one process between calls.
struct UsageTracker {
  std::uint32_t pid = 0;
  std::optional<std::chrono::steady_clock::time_point> last_reading;
  std::uint64_t last_ticks = 0;
};

// Reads the process's stat and status files and updates the tracker; none
// (tracker unchanged) when either can't be read or parsed.
std::optional<ProcessUsage> process_usage(UsageTracker& tracker);
// The same over texts already read, at the time `now`.
std::optional<ProcessUsage> process_usage_of(UsageTracker& tracker, std::string_view stat, std::string_view status,
                                             std::chrono::steady_clock::time_point now, double ticks_per_second);

// The system's clock ticks per second (100 when it gives none).
double clock_ticks_per_second();

// The machine-wide CPU reading kept between budget checks: none at first,
// then the last reading.
struct HostCpuSample {
  base::Mutex mutex;
  std::optional<core::proc::CpuTimes> last VARU_GUARDED_BY(mutex);
};

struct MachineBudget {
  std::uint64_t total_memory_mb = 0;  // 0: unknown
  std::uint64_t available_memory_mb = 0;
  std::uint64_t memory_floor_mb = 0;
  std::uint64_t spare_memory_mb = 0;
  double cpu_percent = 0;
  std::uint32_t cpu_threads = 1;
};

// Memory from `/proc/meminfo`, CPU use since the sample's last reading (the
// first check of the process measures 200 ms on the calling thread's clock,
// holding the sample's lock), and the CPUs the process may use. Blocking.
MachineBudget read_machine_budget(HostCpuSample& sample, std::uint64_t floor_mb);
// The memory figures of a meminfo text and a floor.
void memory_budget(MachineBudget& budget, std::string_view meminfo, std::uint64_t floor_mb);

// The budget's JSON object.
nlohmann::ordered_json write_machine_budget(const MachineBudget& budget);

}  // namespace varu::dev
