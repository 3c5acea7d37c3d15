// The record of a finished bot test, `report.json` in the run's folder: the
// run, each bot, the server's timeline, the checks and the expectations.
//
// Written members come in the order the records declare them; absent
// optional members are left out (never null), lists are always written.
// Reading is strict where the record needs it: a missing required member,
// a member given twice or a verdict outside its words makes the whole file
// unreadable ("missing field `{}`", "duplicate field `{}`", "unknown
// variant `{}`, ..."); members the record doesn't know are skipped at any
// depth. Whole numbers take no fraction and no exponent; null stands only
// for an absent optional member.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/manager/dev_event.h"

namespace varu::dev {

// The run's verdict is the bench's `Verdict` (passed, failed, canceled, error).
using RunVerdict = Verdict;

enum class BotVerdict { Passed, Failed, Disconnected, NotJoined };
// "passed", "failed", "disconnected", "not_joined".
std::string_view bot_verdict_name(BotVerdict verdict);

struct BehaviorOutcome {
  bool ok = false;
  bool cut = false;  // still running at the run's end, cut off
  std::uint64_t ms = 0;
  std::string text;
  bool operator==(const BehaviorOutcome&) const = default;
};

struct Disconnect {
  double at_s = 0;     // from the start of the measured part
  std::string state;   // the bot client's state word when it was seen
  std::optional<std::string> reason;
  bool operator==(const Disconnect&) const = default;
};

struct KeepAlive {
  std::optional<std::uint64_t> count;
  std::optional<double> median_ms;
  std::optional<double> max_ms;
  std::optional<double> interval_max_ms;
  bool operator==(const KeepAlive&) const = default;
};

struct Stall {
  std::optional<double> at_s;  // from the start of the recording
  double ms = 0;
  bool operator==(const Stall&) const = default;
};

struct PacketStats {
  std::optional<KeepAlive> keepalive;
  std::vector<Stall> stalls;
  std::optional<std::uint64_t> stall_count;
  std::optional<std::uint64_t> packets_in;
  std::optional<std::uint64_t> packets_out;
  std::optional<std::uint64_t> bytes_in;
  std::optional<std::uint64_t> bytes_out;
  std::string text;  // the statistics tool's own text, shortened
  bool operator==(const PacketStats&) const = default;
};

// The stalls a bot counts for: the larger of the counted ones and the list.
std::uint64_t stall_total(const PacketStats& stats);

struct BotReport {
  std::string name;
  std::optional<std::string> client_id;
  std::string behavior;
  BotVerdict verdict = BotVerdict::Passed;
  std::optional<std::string> join_error;
  std::optional<std::uint64_t> join_ms;
  std::optional<BehaviorOutcome> outcome;
  std::vector<Disconnect> disconnects;
  std::optional<PacketStats> packets;
  std::optional<std::string> packets_error;
  std::optional<std::string> recording;
  std::optional<std::uint64_t> rss_max_mb;
  std::optional<double> cpu_avg;
  bool operator==(const BotReport&) const = default;
};

struct TimelinePoint {
  double t_s = 0;  // from the run's start
  std::optional<double> tps;
  std::optional<double> mspt;
  std::optional<double> cpu;
  std::optional<std::uint64_t> rss_mb;
  std::optional<std::uint32_t> players;
  bool operator==(const TimelinePoint&) const = default;
};

// Smallest, mean and largest value over `n` values.
struct Agg {
  double min = 0;
  double avg = 0;
  double max = 0;
  std::uint64_t n = 0;
  bool operator==(const Agg&) const = default;
};

struct ServerTimeline {
  std::string server;
  std::optional<double> running_at_s;
  std::vector<TimelinePoint> points;
  std::optional<Agg> tps;
  std::optional<Agg> mspt;
  std::optional<Agg> cpu;
  std::optional<Agg> rss_mb;
  std::optional<Agg> players;
  bool operator==(const ServerTimeline&) const = default;
};

// One server check or expectation and its result.
struct Check {
  std::string name;
  double limit = 0;
  std::optional<double> actual;
  bool ok = false;
  std::string text;
  bool operator==(const Check&) const = default;
};

struct Report {
  std::string id;
  nlohmann::ordered_json scenario;  // the scenario that ran, as an object
  std::optional<std::string> file;  // absent for an inline scenario
  RunVerdict verdict = RunVerdict::Passed;
  std::string summary;
  std::string started_at;
  std::string ended_at;
  std::uint64_t wall_ms = 0;
  std::vector<BotReport> bots;
  ServerTimeline server;
  std::vector<Check> checks;
  std::vector<Check> expectations;
  std::vector<std::string> warnings;
  std::optional<std::string> error;
  std::string dir;
  bool operator==(const Report&) const = default;
};

// The report as a JSON object, members in the records' order; the objects of
// `scenario` in ascending byte order of their keys at every depth.
nlohmann::ordered_json report_json(const Report& report);

// The text of `report.json`: the object above pretty-printed (two spaces a
// level, no line break at the end); a number that isn't finite as null, a
// whole f64 with its ".0". Never fails: a text that isn't UTF-8 is written
// with U+FFFD in its place.
std::string write_report_json(const Report& report);

// Reads the bytes of a `report.json`. The error is the reader's text naming
// the first fault ("missing field `expectations` at line 40 column 1").
core::TextResult<Report> parse_report(std::string_view bytes);

// Stores a run's report: creates the folder (`Io` naming it), writes both
// files whole under temporary names, then removes the old `report.md`,
// renames `report.json` into place and `report.md` last: a reader (or a
// kill) never finds a `report.md` of another `report.json`, only the pair
// or `report.json` alone. Blocking.
core::Status write_report_files(const std::filesystem::path& dir, std::string_view report_json_text,
                                std::string_view markdown);

}  // namespace varu::dev
