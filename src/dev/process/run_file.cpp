/*
 * Turns a RunFile into compact JSON and back, and keeps it as run.json in a run folder. One table
 * of rows serves both directions, so a key can't be written under one name and read under another.
 * Updates read, change and write under the caller's mutex, while plain reads and writes take no
 * lock. The liveness check looks up the process that now holds the stored id.
 */
#include "dev/process/run_file.h"

#include <nlohmann/json.hpp>

#include "core/ignore.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/util/fs.h"

namespace varu::dev {

namespace fs = std::filesystem;
namespace json = core::json;
namespace rows = core::json::rows;

namespace {

// The record's rows; a null `kind` reads as absent.
template <class Self>
json::FieldsFor<Self> run_file_fields(Self& r) {
  return {
      rows::required("pid", r.pid),
      rows::required("ownerPid", r.owner_pid),
      rows::required("startedAt", r.started_at),
      rows::field("startTime", r.start_time),
      rows::field("detached", r.detached),
      rows::field("startupMs", r.startup_ms),
      rows::custom(
          "kind", r.kind,
          [](const json::Value& k, std::optional<ServerKind>& kind) -> json::ReadStatus {
            // Accepts null without touching `kind`, whereas a value that read_server_kind refuses
            // fails the whole record.
            if (k.is_null()) return {};
            auto read = read_server_kind(k);
            if (!read) return json::fail(std::move(read).error());
            kind = *read;
            return {};
          },
          [](json::ordered_json& o, const std::optional<ServerKind>& kind) {
            if (kind) o["kind"] = server_kind_name(*kind);
          }),
      rows::field("ready", r.ready),
      rows::field("process", r.process),
      rows::field("stopRequested", r.stop_requested),
  };
}

json::Read<RunFile> read_run(const json::Value& v) {
  RunFile r;
  // A repeated key refuses the record rather than letting one value win, and extra keys are passed
  // over.
  VARU_TRY_VOID(run_file_fields(r).read(v, {.name = "RunFile", .repeated = json::RepeatedFields::Refuse,
                                             .unknown = json::UnknownFields::Skip, .positional = false}));
  return r;
}

}  // namespace

std::string encode_run_file(const RunFile& r) {
  auto text = json::write_compact(run_file_fields(r).write(), "run.json");
  // Empty can stand for failure because a written record has at least its braces.
  return text ? *text : std::string();
}

std::optional<RunFile> decode_run_file(std::string_view text) {
  auto r = json::read_document(text, "run.json", read_run);
  if (!r) return std::nullopt;
  return std::move(*r);
}

fs::path run_file_path(const fs::path& run_folder) { return run_folder / "run.json"; }

void write_run_file(const fs::path& run_folder, const RunFile& run) {
  const std::string text = encode_run_file(run);
  // Returning before the write also leaves an earlier run.json as it was.
  if (text.empty()) return;  // a text that isn't UTF-8 can't be written; the run goes on without
  core::ignore(core::write_atomic(run_file_path(run_folder), text), "the run goes on without its run file");
}

std::optional<RunFile> read_run_file(const fs::path& run_folder) {
  auto bytes = core::read_whole_file(run_file_path(run_folder));
  if (!bytes) return std::nullopt;
  return decode_run_file(*bytes);
}

bool update_run_file(base::Mutex& run_lock, const fs::path& run_folder, const std::function<void(RunFile&)>& change) {
  base::MutexLock lock(run_lock);
  auto run = read_run_file(run_folder);
  if (!run) return false;
  // Runs with the lock held, so `change` must not update through the same mutex.
  change(*run);
  write_run_file(run_folder, *run);
  // True means the change was applied to the record, not that it reached the disk, as
  // write_run_file drops its failures.
  return true;
}

std::optional<std::uint64_t> live_start_time(std::uint32_t pid) {
  auto st = process_start_time(pid);
  if (!st) return std::nullopt;
  return st->starttime;
}

bool run_is_live(const RunFile& run) {
  auto st = process_start_time(run.pid);
  // Without a stored start time the id alone decides. With 123456 stored and 123460 found, the id
  // has passed to another process, so the run is not live.
  return st && (!run.start_time || *run.start_time == st->starttime);
}

}  // namespace varu::dev
