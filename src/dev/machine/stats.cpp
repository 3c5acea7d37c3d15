/*
 * Turns text into figures and figures into JSON. The console parsers strip formatting codes,
 * search with a regular expression and convert the captured digits, giving none at any step that
 * doesn't fit. CPU use is a difference between two readings, so its callers keep state: a
 * UsageTracker for each process and a HostCpuSample for the machine. The functions that take text
 * hold the arithmetic, while process_usage and read_machine_budget fetch the /proc files for them.
 */
#include "dev/machine/stats.h"

#include <nlohmann/json.hpp>
#include <re2/re2.h>
#include <sched.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <string>

#include "core/async/wait.h"
#include "core/json/record_fields.h"
#include "core/sys.h"
#include "core/util/decimal.h"
#include "dev/console/logs.h"

namespace varu::dev {

namespace {

// A number of digits with one dot at most, as the answers print it.
std::optional<double> decimal_number(re2::StringPiece text) {
  std::string_view s(text.data(), text.size());
  std::size_t digits = 0, dots = 0;
  // This check is stricter than from_chars, which would also take "-1" or "1e5".
  for (char c : s) {
    if (c >= '0' && c <= '9') ++digits;
    else if (c == '.') ++dots;
    else return std::nullopt;
  }
  // Refuses "." for having no digit and "1.2.3" for its second dot, both of which the patterns'
  // [\d.]+ can capture.
  if (digits == 0 || dots > 1) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) {
    // "5." is a number here; from_chars stops before the final dot.
    if (ec == std::errc() && end + 1 == s.data() + s.size() && *end == '.') return v;
    return std::nullopt;
  }
  return v;
}

std::optional<std::uint32_t> u32(re2::StringPiece text) {
  return core::parse_decimal<std::uint32_t>(std::string_view(text.data(), text.size()));
}

// The captured piece points into `text`, so it is converted before returning; callers can then
// pass a temporary.
std::optional<double> first_float(std::string_view text, const re2::RE2& re) {
  re2::StringPiece g;
  if (!re2::RE2::PartialMatch(text, re, &g)) return std::nullopt;
  return decimal_number(g);
}

// Both numbers must fit 32 bits; one that doesn't drops the pair.
std::optional<PlayerCount> players_of(std::string_view text, const re2::RE2& re) {
  re2::StringPiece a, b;
  if (!re2::RE2::PartialMatch(text, re, &a, &b)) return std::nullopt;
  auto players = u32(a);
  auto max = u32(b);
  if (!players || !max) return std::nullopt;
  return PlayerCount{*players, *max};
}

// A figure left out when absent, null when not finite.
core::json::WriteRow number_row(std::string_view key, const std::optional<double>& v) {
  // The lambda holds `v` by reference, so the optional must outlive the write. The members of the
  // stats argument do.
  return core::json::rows::written(key, [key, &v](nlohmann::ordered_json& o) {
    if (!v) return;
    if (std::isfinite(*v)) o[std::string(key)] = *v;
    else o[std::string(key)] = nullptr;
  });
}

}  // namespace

nlohmann::ordered_json write_server_stats(const ServerStats& s) {
  namespace rows = core::json::rows;
  return core::json::WriteFields{
      rows::field("t", s.t),
      number_row("cpu", s.cpu),
      rows::field("rssMb", s.rss_mb),
      rows::field("threads", s.threads),
      number_row("tps", s.tps),
      number_row("mspt", s.mspt),
      rows::field("players", s.players),
      rows::field("maxPlayers", s.max_players),
  }
      .write();
}

std::optional<double> parse_mspt(std::string_view answer) {
  static const re2::RE2 re(R"((?i)average time per tick:\s*([\d.]+)\s*ms)");
  return first_float(strip_format_codes(answer), re);
}

std::optional<double> parse_spigot_tps(std::string_view answer) {
  // Takes the first colon followed by a number, with an optional star between: "15m: *20.0, 19.9"
  // gives 20.0.
  static const re2::RE2 re(R"(:\s*\*?([\d.]+))");
  return first_float(strip_format_codes(answer), re);
}

std::optional<double> parse_paper_mspt(std::string_view answer) {
  // Needs three numbers joined by slashes, so the heading's "(avg/min/max)" is passed over and
  // "1.2/0.9/3.4, 2/1/5" gives 1.2.
  static const re2::RE2 re(R"(([\d.]+)/[\d.]+/[\d.]+)");
  return first_float(strip_format_codes(answer), re);
}

std::optional<PlayerCount> parse_player_list(std::string_view answer) {
  // The second "of" is optional, so both "a max of 20" and "a max 10" are read.
  static const re2::RE2 re(R"(There are (\d+) of a max(?: of)? (\d+) players)");
  return players_of(strip_format_codes(answer), re);
}

StewardStatus parse_steward_status(std::string_view text) {
  static const re2::RE2 players(R"(Players \((\d+)/(\d+)\))");
  static const re2::RE2 tps(R"(TPS ([\d.]+) /)");
  static const re2::RE2 mspt(R"(MSPT ([\d.]+) average)");
  return StewardStatus{players_of(text, players), first_float(text, tps), first_float(text, mspt)};
}

double clock_ticks_per_second() {
  const long t = ::sysconf(_SC_CLK_TCK);
  return t > 0 ? static_cast<double>(t) : 100.0;
}

std::optional<ProcessUsage> process_usage_of(UsageTracker& tracker, std::string_view stat, std::string_view status,
                                             std::chrono::steady_clock::time_point now, double ticks_per_second) {
  // Parsing comes before any change to the tracker, so a bad text leaves the last good reading in
  // place.
  const auto parsed = core::proc::parse_stat(stat);
  if (!parsed) return std::nullopt;
  const std::uint64_t ticks = parsed->utime + parsed->stime;
  ProcessUsage usage;
  if (tracker.last_reading) {
    double elapsed = std::chrono::duration<double>(now - *tracker.last_reading).count();
    // Keeps the division below away from zero and from negative times.
    if (elapsed < 0.001) elapsed = 0.001;
    // The counts are unsigned, so a plain subtraction would wrap to a huge value if the ticks went
    // down.
    const std::uint64_t diff = ticks > tracker.last_ticks ? ticks - tracker.last_ticks : 0;
    // With 100 ticks per second, 10 more ticks over one second give 10 / 100 / 1 * 100 = 10
    // percent. Several busy threads can pass 100.
    usage.cpu = static_cast<double>(diff) / ticks_per_second / elapsed * 100.0;
  }
  tracker.last_reading = now;
  tracker.last_ticks = ticks;
  // The figure is in kB and the division drops the remainder: 2048 gives 2, 1023 gives 0.
  if (auto rss = core::proc::figure(status, "VmRSS:")) usage.rss_mb = *rss / 1024;
  if (auto threads = core::proc::figure(status, "Threads:"); threads && *threads <= UINT32_MAX)
    usage.threads = static_cast<std::uint32_t>(*threads);
  return usage;
}

std::optional<ProcessUsage> process_usage(UsageTracker& tracker) {
  const std::filesystem::path folder = core::proc::folder_of(tracker.pid);
  auto stat = core::proc::read_file(folder / "stat");
  auto status = core::proc::read_file(folder / "status");
  if (!stat || !status) return std::nullopt;
  return process_usage_of(tracker, *stat, *status, std::chrono::steady_clock::now(), clock_ticks_per_second());
}

void memory_budget(MachineBudget& b, std::string_view meminfo, std::uint64_t floor_mb) {
  b.total_memory_mb = core::proc::figure(meminfo, "MemTotal:").value_or(0) / 1024;
  b.available_memory_mb = core::proc::figure(meminfo, "MemAvailable:").value_or(0) / 1024;
  b.memory_floor_mb = floor_mb;
  // Compared before subtracting because the values are unsigned: 5000 available under a floor of
  // 6144 gives 0, not a wrapped number.
  b.spare_memory_mb = b.available_memory_mb > floor_mb ? b.available_memory_mb - floor_mb : 0;
}

MachineBudget read_machine_budget(HostCpuSample& sample, std::uint64_t floor_mb) {
  MachineBudget b;
  memory_budget(b, core::proc::read_file("/proc/meminfo").value_or(""), floor_mb);
  double percent = 0;
  {
    // Held through the first measurement's sleep, so a second caller waits here, then finds a
    // reading and needs no sleep of its own.
    base::MutexLock lock(sample.mutex);
    core::proc::CpuTimes before;
    if (sample.last) {
      // Copied, because sample.last is overwritten below before the difference is taken.
      before = *sample.last;
    } else {
      // If this reading fails, the zeros make the difference cover all the time the counters hold.
      before = core::proc::machine_cpu_times().value_or(core::proc::CpuTimes{});
      (void)core::async::sleep_for(std::chrono::milliseconds(200));
    }
    // A failed reading keeps the old sample and leaves the use at 0 percent.
    if (auto now = core::proc::machine_cpu_times()) {
      sample.last = *now;
      // Two readings within one tick have equal totals; skipping them avoids a division by zero.
      if (now->total > before.total) {
        const std::uint64_t busy = now->busy > before.busy ? now->busy - before.busy : 0;
        percent = static_cast<double>(busy) * 100.0 / static_cast<double>(now->total - before.total);
      }
    }
  }
  b.cpu_threads = core::cpu_count();
  // Keeps one decimal: 12.34 becomes 123.4, rounds to 123 and ends as 12.3.
  b.cpu_percent = std::round(percent * 10.0) / 10.0;
  return b;
}

nlohmann::ordered_json write_machine_budget(const MachineBudget& b) {
  namespace rows = core::json::rows;
  return core::json::WriteFields{
      rows::field("totalMemoryMb", b.total_memory_mb),
      rows::field("availableMemoryMb", b.available_memory_mb),
      rows::field("memoryFloorMb", b.memory_floor_mb),
      rows::field("spareMemoryMb", b.spare_memory_mb),
      rows::field("cpuPercent", b.cpu_percent),
      rows::field("cpuThreads", b.cpu_threads),
  }
      .write();
}

}  // namespace varu::dev
