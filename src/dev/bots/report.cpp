/*
 * Turns a bot test's report into JSON and back, and puts it on disk beside its Markdown. Each
 * record has one list of rows that serves both directions, so a key's name and whether it is
 * required are stated once; report_fields does this for the report itself, with the scenario
 * handled by a row of its own. Writing goes from report_json through write_report_json to
 * write_report_files, which takes finished texts; parse_report is the way back.
 */
#include "dev/bots/report.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/json/document.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/util/fs.h"
#include "core/util/staged_file.h"

namespace varu::dev {

namespace fs = std::filesystem;
namespace json = core::json;
using J = nlohmann::ordered_json;

namespace {

namespace rows = json::rows;

// These names are what the file holds, so changing one makes reports written earlier unreadable
// under it. The row pairs them with the verdict's values, so the order matters as well.
constexpr std::array<std::string_view, 4> kRunVerdicts = {"passed", "failed", "canceled", "error"};
// Indexed by the numeric value of BotVerdict in bot_verdict_name, so the order must follow the
// enum's and a new verdict needs its name here.
constexpr std::array<std::string_view, 4> kBotVerdicts = {"passed", "failed", "disconnected", "not_joined"};

constexpr json::RecordRules rules(std::string_view name) { return {.name = name}; }

}  // namespace

std::string_view bot_verdict_name(BotVerdict verdict) { return kBotVerdicts[static_cast<std::size_t>(verdict)]; }

// The two can differ either way. The recorder's count may exceed the gaps it lists, as with 6
// counted and 3 listed, which gives 6; and a document with a list of gaps leaves the count absent,
// where 2 listed stalls give 2.
std::uint64_t stall_total(const PacketStats& stats) {
  return std::max<std::uint64_t>(stats.stall_count.value_or(0), stats.stalls.size());
}

// ---- the records' rows, for reading and writing alike ----

template <json::Over<BehaviorOutcome> Self>
json::Description<Self> describe(Self& o) {
  // A renamed key or a field made required here changes reading too, and so decides which existing
  // files can still be loaded.
  return {.rules = rules("BehaviorOutcome"),
          .fields = {rows::required("ok", o.ok), rows::required("cut", o.cut), rows::required("ms", o.ms),
                     rows::required("text", o.text)}};
}

template <json::Over<Disconnect> Self>
json::Description<Self> describe(Self& d) {
  return {.rules = rules("Disconnect"),
          .fields = {rows::required("atS", d.at_s), rows::required("state", d.state), rows::field("reason", d.reason)}};
}

// Each value may be missing on its own, so none is required; a record with no values still tells
// that keep-alive data was found.
template <json::Over<KeepAlive> Self>
json::Description<Self> describe(Self& k) {
  return {.rules = rules("KeepAlive"),
          .fields = {rows::field("count", k.count), rows::field("medianMs", k.median_ms),
                     rows::field("maxMs", k.max_ms), rows::field("intervalMaxMs", k.interval_max_ms)}};
}

template <json::Over<Stall> Self>
json::Description<Self> describe(Self& s) {
  // The time is optional because some sources give just a gap's duration.
  return {.rules = rules("Stall"), .fields = {rows::field("atS", s.at_s), rows::required("ms", s.ms)}};
}

// The text is the one required row: it is kept even when no statistics could be read from it.
template <json::Over<PacketStats> Self>
json::Description<Self> describe(Self& p) {
  return {.rules = rules("PacketStats"),
          .fields = {rows::field("keepalive", p.keepalive), rows::field("stalls", p.stalls),
                     rows::field("stallCount", p.stall_count), rows::field("packetsIn", p.packets_in),
                     rows::field("packetsOut", p.packets_out), rows::field("bytesIn", p.bytes_in),
                     rows::field("bytesOut", p.bytes_out), rows::required("text", p.text)}};
}

// The verdict is stored by name and not by number, so the file doesn't depend on the enum's
// values.
template <json::Over<BotReport> Self>
json::Description<Self> describe(Self& b) {
  return {.rules = rules("BotReport"),
          .fields = {rows::required("name", b.name), rows::field("clientId", b.client_id),
                     rows::required("behavior", b.behavior),
                     rows::variant("verdict", b.verdict, kBotVerdicts, rows::Need::Required),
                     rows::field("joinError", b.join_error), rows::field("joinMs", b.join_ms),
                     rows::field("outcome", b.outcome), rows::field("disconnects", b.disconnects),
                     rows::field("packets", b.packets), rows::field("packetsError", b.packets_error),
                     rows::field("recording", b.recording), rows::field("rssMaxMb", b.rss_max_mb),
                     rows::field("cpuAvg", b.cpu_avg)}};
}

template <json::Over<TimelinePoint> Self>
json::Description<Self> describe(Self& p) {
  // Only the time is required, since a sample may lack any of the measurements.
  return {.rules = rules("TimelinePoint"),
          .fields = {rows::required("tS", p.t_s), rows::field("tps", p.tps), rows::field("mspt", p.mspt),
                     rows::field("cpu", p.cpu), rows::field("rssMb", p.rss_mb), rows::field("players", p.players)}};
}

template <json::Over<Agg> Self>
json::Description<Self> describe(Self& a) {
  return {.rules = rules("Agg"),
          .fields = {rows::required("min", a.min), rows::required("avg", a.avg), rows::required("max", a.max),
                     rows::required("n", a.n)}};
}

template <json::Over<ServerTimeline> Self>
json::Description<Self> describe(Self& s) {
  return {.rules = rules("ServerTimeline"),
          .fields = {rows::required("server", s.server), rows::field("runningAtS", s.running_at_s),
                     rows::required("points", s.points), rows::field("tps", s.tps), rows::field("mspt", s.mspt),
                     rows::field("cpu", s.cpu), rows::field("rssMb", s.rss_mb), rows::field("players", s.players)}};
}

template <json::Over<Check> Self>
json::Description<Self> describe(Self& c) {
  return {.rules = rules("Check"),
          .fields = {rows::required("name", c.name), rows::required("limit", c.limit), rows::field("actual", c.actual),
                     rows::required("ok", c.ok), rows::required("text", c.text)}};
}

namespace {

// The scenario as it ran: any JSON value, read as it stands (a key given
// twice keeps its last value) and written with its objects' keys in byte
// order at every depth.
template <class Self>
json::RowFor<Self> scenario_row(Self& scenario) {
  return rows::custom(
      "scenario", scenario,
      [](const json::Value& v, J& out) -> json::ReadStatus {
        // The error is passed on, so a scenario that can't be converted fails the reading of the
        // whole report.
        auto value = v.to_json(json::Duplicates::LastWins);
        if (!value) return std::unexpected(std::move(value).error());
        out = std::move(*value);
        return {};
      },
      [](J& o, const J& value) {
        // Sorted in a copy because the value is const, and the report in memory keeps the order it
        // had. ordered_json would otherwise write the keys in insertion order, and equal scenarios
        // could give different files.
        J sorted = value;
        json::sort_keys(sorted);
        o["scenario"] = std::move(sorted);
      },
      rows::Need::Required);
}

// Self is a const Report when writing and a mutable one when reading, where the rows fill the
// report they were made from.
template <class Self>
json::FieldsFor<Self> report_fields(Self& r) {
  return {rows::required("id", r.id),
          scenario_row(r.scenario),
          rows::field("file", r.file),
          rows::variant("verdict", r.verdict, kRunVerdicts, rows::Need::Required),
          rows::required("summary", r.summary),
          rows::required("startedAt", r.started_at),
          rows::required("endedAt", r.ended_at),
          rows::required("wallMs", r.wall_ms),
          rows::required("bots", r.bots),
          rows::required("server", r.server),
          rows::required("checks", r.checks),
          rows::required("expectations", r.expectations),
          rows::field("warnings", r.warnings),
          rows::field("error", r.error),
          rows::required("dir", r.dir)};
}

}  // namespace

J report_json(const Report& r) { return report_fields(r).write(); }

// Gives a text in either case, so the caller has no error to handle.
std::string write_report_json(const Report& report) {
  J value = report_json(report);
  if (auto text = json::write_pretty(value, "report.json")) return std::move(*text);
  // Only a text that isn't UTF-8 gets here: write it with replacements.
  return value.dump(2, ' ', /*ensure_ascii=*/false, J::error_handler_t::replace);
}

core::TextResult<Report> parse_report(std::string_view bytes) {
  auto doc = json::Document::parse(bytes);
  if (!doc) return std::unexpected(doc.error().text());
  Report r;
  // The rows write straight into `r`, so after a failure it may be partly filled; it is dropped
  // and only the error's text is returned.
  if (auto status = report_fields(r).read(doc->root(), rules("Report")); !status)
    return std::unexpected(status.error().text());
  return r;
}

core::Status write_report_files(const std::filesystem::path& dir, std::string_view report_json_text,
                                std::string_view markdown) {
  std::error_code ec;
  // A folder that already exists isn't an error, so a report can be written again into the same
  // place.
  std::filesystem::create_directories(dir, ec);
  if (ec) return core::fail(core::CoreError::io(dir, ec));
  // Both are staged whole first, each given the mode of the file it
  // replaces; then the old `report.md` goes, `report.json` comes and
  // `report.md` last. A kill at any point leaves the old pair, or a
  // `report.json` alone (whose reader renders the Markdown from it), never
  // one file of another report.
  const fs::path json_file = dir / "report.json";
  const fs::path md_file = dir / "report.md";
  core::StagedFile json_staged = VARU_TRY(core::StagedFile::open(json_file));
  // A failure up to here returns before either old file has been touched.
  VARU_TRY_VOID(json_staged.write(report_json_text));
  core::StagedFile md_staged = VARU_TRY(core::StagedFile::open(md_file));
  VARU_TRY_VOID(md_staged.write(markdown));
  // ENOENT is expected for the first report in a folder. Any other failure returns while the old
  // `report.json` is still in place, so it isn't paired with new Markdown.
  if (::unlink(md_file.c_str()) != 0 && errno != ENOENT) return core::fail(core::CoreError::io_errno(md_file, errno));
  VARU_TRY_VOID(json_staged.place());
  // If this last step fails the new `report.json` is already there and stays, and the caller gets
  // the error.
  return md_staged.place();
}

}  // namespace varu::dev
