#include "dev/bots/report.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/json/document.h"
#include "core/json/enums.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/util/fs.h"

namespace varu::dev {

namespace fs = std::filesystem;
namespace json = core::json;
using J = nlohmann::ordered_json;

std::string_view bot_verdict_name(BotVerdict verdict) {
  switch (verdict) {
    case BotVerdict::Passed: return "passed";
    case BotVerdict::Failed: return "failed";
    case BotVerdict::Disconnected: return "disconnected";
    case BotVerdict::NotJoined: return "not_joined";
  }
  return "passed";
}

std::uint64_t stall_total(const PacketStats& stats) {
  return std::max<std::uint64_t>(stats.stall_count.value_or(0), stats.stalls.size());
}

// ---- writing ----

namespace {

using json::Absent;
using json::put;

J keepalive_json(const KeepAlive& k) {
  J o = J::object();
  put(o, "count", k.count, Absent::Omit);
  put(o, "medianMs", k.median_ms, Absent::Omit);
  put(o, "maxMs", k.max_ms, Absent::Omit);
  put(o, "intervalMaxMs", k.interval_max_ms, Absent::Omit);
  return o;
}

J stall_json(const Stall& s) {
  J o = J::object();
  put(o, "atS", s.at_s, Absent::Omit);
  o["ms"] = s.ms;
  return o;
}

J packets_json(const PacketStats& p) {
  J o = J::object();
  if (p.keepalive) o["keepalive"] = keepalive_json(*p.keepalive);
  o["stalls"] = json::json_array_of(p.stalls, stall_json);
  put(o, "stallCount", p.stall_count, Absent::Omit);
  put(o, "packetsIn", p.packets_in, Absent::Omit);
  put(o, "packetsOut", p.packets_out, Absent::Omit);
  put(o, "bytesIn", p.bytes_in, Absent::Omit);
  put(o, "bytesOut", p.bytes_out, Absent::Omit);
  o["text"] = p.text;
  return o;
}

J disconnect_json(const Disconnect& d) {
  J o{{"atS", d.at_s}, {"state", d.state}};
  put(o, "reason", d.reason, Absent::Omit);
  return o;
}

J bot_json(const BotReport& b) {
  J o{{"name", b.name}};
  put(o, "clientId", b.client_id, Absent::Omit);
  o["behavior"] = b.behavior;
  o["verdict"] = bot_verdict_name(b.verdict);
  put(o, "joinError", b.join_error, Absent::Omit);
  put(o, "joinMs", b.join_ms, Absent::Omit);
  if (b.outcome) {
    o["outcome"] = J{{"ok", b.outcome->ok}, {"cut", b.outcome->cut}, {"ms", b.outcome->ms}, {"text", b.outcome->text}};
  }
  o["disconnects"] = json::json_array_of(b.disconnects, disconnect_json);
  if (b.packets) o["packets"] = packets_json(*b.packets);
  put(o, "packetsError", b.packets_error, Absent::Omit);
  put(o, "recording", b.recording, Absent::Omit);
  put(o, "rssMaxMb", b.rss_max_mb, Absent::Omit);
  put(o, "cpuAvg", b.cpu_avg, Absent::Omit);
  return o;
}

J point_json(const TimelinePoint& p) {
  J o{{"tS", p.t_s}};
  put(o, "tps", p.tps, Absent::Omit);
  put(o, "mspt", p.mspt, Absent::Omit);
  put(o, "cpu", p.cpu, Absent::Omit);
  put(o, "rssMb", p.rss_mb, Absent::Omit);
  put(o, "players", p.players, Absent::Omit);
  return o;
}

void put_agg(J& o, std::string_view key, const std::optional<Agg>& a) {
  if (a) o[std::string(key)] = J{{"min", a->min}, {"avg", a->avg}, {"max", a->max}, {"n", a->n}};
}

J server_json(const ServerTimeline& s) {
  J o{{"server", s.server}};
  put(o, "runningAtS", s.running_at_s, Absent::Omit);
  o["points"] = json::json_array_of(s.points, point_json);
  put_agg(o, "tps", s.tps);
  put_agg(o, "mspt", s.mspt);
  put_agg(o, "cpu", s.cpu);
  put_agg(o, "rssMb", s.rss_mb);
  put_agg(o, "players", s.players);
  return o;
}

J check_json(const Check& c) {
  J o{{"name", c.name}, {"limit", c.limit}};
  put(o, "actual", c.actual, Absent::Omit);
  o["ok"] = c.ok;
  o["text"] = c.text;
  return o;
}

}  // namespace

J report_json(const Report& r) {
  J scenario = r.scenario;
  json::sort_keys(scenario);
  J o{{"id", r.id}, {"scenario", std::move(scenario)}};
  put(o, "file", r.file, Absent::Omit);
  o["verdict"] = verdict_name(r.verdict);
  o["summary"] = r.summary;
  o["startedAt"] = r.started_at;
  o["endedAt"] = r.ended_at;
  o["wallMs"] = r.wall_ms;
  o["bots"] = json::json_array_of(r.bots, bot_json);
  o["server"] = server_json(r.server);
  o["checks"] = json::json_array_of(r.checks, check_json);
  o["expectations"] = json::json_array_of(r.expectations, check_json);
  o["warnings"] = r.warnings;
  put(o, "error", r.error, Absent::Omit);
  o["dir"] = r.dir;
  return o;
}

std::string write_report_json(const Report& report) {
  J value = report_json(report);
  if (auto text = json::write_pretty(value, "report.json")) return std::move(*text);
  // Only a text that isn't UTF-8 gets here: write it with replacements.
  return value.dump(2, ' ', /*ensure_ascii=*/false, J::error_handler_t::replace);
}

// ---- reading ----

namespace {

using json::field;
using json::Read;
using json::ReadStatus;
using json::required;
using json::Value;

json::RecordRules rules(std::string_view name) { return {.name = name}; }

constexpr std::array<std::string_view, 4> kRunVerdicts = {"passed", "failed", "canceled", "error"};
constexpr std::array<std::string_view, 4> kBotVerdicts = {"passed", "failed", "disconnected", "not_joined"};

Read<RunVerdict> read_run_verdict(const Value& v) { return json::read_enum<RunVerdict>(v, kRunVerdicts); }

Read<BotVerdict> read_bot_verdict(const Value& v) { return json::read_enum<BotVerdict>(v, kBotVerdicts); }

template <class T, class F>
json::Field custom_field(std::string_view key, T& out, F reader, bool is_required) {
  return json::custom(
      key,
      [&out, reader](const Value& v) -> ReadStatus {
        auto r = reader(v);
        if (!r) return std::unexpected(std::move(r).error());
        out = std::move(*r);
        return {};
      },
      is_required);
}

}  // namespace
}  // namespace varu::dev

namespace varu::core::json {

using dev::Agg;
using dev::BehaviorOutcome;
using dev::BotReport;
using dev::Check;
using dev::Disconnect;
using dev::KeepAlive;
using dev::PacketStats;
using dev::ServerTimeline;
using dev::Stall;
using dev::TimelinePoint;

template <>
struct Reader<BehaviorOutcome> {
  static Read<BehaviorOutcome> read(const Value& v) {
    BehaviorOutcome o;
    VARU_TRY_VOID(read_record(v, {.name = "BehaviorOutcome"},
                              {required("ok", o.ok), required("cut", o.cut), required("ms", o.ms),
                               required("text", o.text)}));
    return o;
  }
};

template <>
struct Reader<Disconnect> {
  static Read<Disconnect> read(const Value& v) {
    Disconnect d;
    VARU_TRY_VOID(read_record(v, {.name = "Disconnect"},
                              {required("atS", d.at_s), required("state", d.state), field("reason", d.reason)}));
    return d;
  }
};

template <>
struct Reader<KeepAlive> {
  static Read<KeepAlive> read(const Value& v) {
    KeepAlive k;
    VARU_TRY_VOID(read_record(v, {.name = "KeepAlive"},
                              {field("count", k.count), field("medianMs", k.median_ms), field("maxMs", k.max_ms),
                               field("intervalMaxMs", k.interval_max_ms)}));
    return k;
  }
};

template <>
struct Reader<Stall> {
  static Read<Stall> read(const Value& v) {
    Stall s;
    VARU_TRY_VOID(read_record(v, {.name = "Stall"}, {field("atS", s.at_s), required("ms", s.ms)}));
    return s;
  }
};

template <>
struct Reader<PacketStats> {
  static Read<PacketStats> read(const Value& v) {
    PacketStats p;
    VARU_TRY_VOID(read_record(v, {.name = "PacketStats"},
                              {field("keepalive", p.keepalive), field("stalls", p.stalls),
                               field("stallCount", p.stall_count), field("packetsIn", p.packets_in),
                               field("packetsOut", p.packets_out), field("bytesIn", p.bytes_in),
                               field("bytesOut", p.bytes_out), required("text", p.text)}));
    return p;
  }
};

template <>
struct Reader<BotReport> {
  static Read<BotReport> read(const Value& v) {
    BotReport b;
    VARU_TRY_VOID(read_record(
        v, {.name = "BotReport"},
        {required("name", b.name), field("clientId", b.client_id), required("behavior", b.behavior),
         dev::custom_field("verdict", b.verdict, dev::read_bot_verdict, true), field("joinError", b.join_error),
         field("joinMs", b.join_ms), field("outcome", b.outcome), field("disconnects", b.disconnects),
         field("packets", b.packets), field("packetsError", b.packets_error), field("recording", b.recording),
         field("rssMaxMb", b.rss_max_mb), field("cpuAvg", b.cpu_avg)}));
    return b;
  }
};

template <>
struct Reader<TimelinePoint> {
  static Read<TimelinePoint> read(const Value& v) {
    TimelinePoint p;
    VARU_TRY_VOID(read_record(v, {.name = "TimelinePoint"},
                              {required("tS", p.t_s), field("tps", p.tps), field("mspt", p.mspt), field("cpu", p.cpu),
                               field("rssMb", p.rss_mb), field("players", p.players)}));
    return p;
  }
};

template <>
struct Reader<Agg> {
  static Read<Agg> read(const Value& v) {
    Agg a;
    VARU_TRY_VOID(read_record(v, {.name = "Agg"},
                              {required("min", a.min), required("avg", a.avg), required("max", a.max),
                               required("n", a.n)}));
    return a;
  }
};

template <>
struct Reader<ServerTimeline> {
  static Read<ServerTimeline> read(const Value& v) {
    ServerTimeline s;
    VARU_TRY_VOID(read_record(v, {.name = "ServerTimeline"},
                              {required("server", s.server), field("runningAtS", s.running_at_s),
                               required("points", s.points), field("tps", s.tps), field("mspt", s.mspt),
                               field("cpu", s.cpu), field("rssMb", s.rss_mb), field("players", s.players)}));
    return s;
  }
};

template <>
struct Reader<Check> {
  static Read<Check> read(const Value& v) {
    Check c;
    VARU_TRY_VOID(read_record(v, {.name = "Check"},
                              {required("name", c.name), required("limit", c.limit), field("actual", c.actual),
                               required("ok", c.ok), required("text", c.text)}));
    return c;
  }
};

}  // namespace varu::core::json

namespace varu::dev {

core::TextResult<Report> parse_report(std::string_view bytes) {
  auto doc = json::Document::parse(bytes);
  if (!doc) return std::unexpected(doc.error().text());
  Report r;
  auto read_scenario = [&r](const Value& v) -> ReadStatus {
    auto value = v.to_json(json::Duplicates::LastWins);
    if (!value) return std::unexpected(std::move(value).error());
    r.scenario = std::move(*value);
    return {};
  };
  ReadStatus status = json::read_record(
      doc->root(), rules("Report"),
      {required("id", r.id), json::custom("scenario", read_scenario, true), field("file", r.file),
       custom_field("verdict", r.verdict, read_run_verdict, true), required("summary", r.summary),
       required("startedAt", r.started_at), required("endedAt", r.ended_at), required("wallMs", r.wall_ms),
       required("bots", r.bots), required("server", r.server), required("checks", r.checks),
       required("expectations", r.expectations), field("warnings", r.warnings), field("error", r.error),
       required("dir", r.dir)});
  if (!status) return std::unexpected(status.error().text());
  return r;
}

core::Status write_report_files(const std::filesystem::path& dir, std::string_view report_json_text,
                                std::string_view markdown) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return core::fail(core::CoreError::io(dir, ec));
  // Both are written whole under temporary names first; then the old
  // `report.md` goes, `report.json` comes and `report.md` last. A kill at
  // any point leaves the old pair, or a `report.json` alone (whose reader
  // renders the Markdown from it), never one file of another report.
  const fs::path json_file = dir / "report.json";
  const fs::path md_file = dir / "report.md";
  const fs::path json_temp = core::temp_path_for(json_file);
  const fs::path md_temp = core::temp_path_for(md_file);
  auto drop_temps = [&] {
    ::unlink(json_temp.c_str());
    ::unlink(md_temp.c_str());
  };
  for (const auto& [temp, text] : {std::pair{json_temp, report_json_text}, std::pair{md_temp, markdown}})
    if (auto written = core::write_atomic(temp, text); !written) {
      drop_temps();
      return written;
    }
  if (::unlink(md_file.c_str()) != 0 && errno != ENOENT) {
    const int err = errno;
    drop_temps();
    return core::fail(core::CoreError::io_errno(md_file, err));
  }
  if (::rename(json_temp.c_str(), json_file.c_str()) != 0) {
    const int err = errno;
    drop_temps();
    return core::fail(core::CoreError::io_errno(json_file, err));
  }
  if (::rename(md_temp.c_str(), md_file.c_str()) != 0) {
    const int err = errno;
    drop_temps();
    return core::fail(core::CoreError::io_errno(md_file, err));
  }
  return {};
}

}  // namespace varu::dev
