/*
 * Turns a client's run record into JSON and back, and uses the stored pid to decide which clients
 * survived an earlier host process. One field list drives both reading and writing, so the two
 * can't drift apart. The scan reads each folder's record, checks that it names that folder, and
 * then asks whether the process still works there; a record that fails this last test loses its
 * file.
 */
#include "dev/clients/run_record.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <climits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/util/fs.h"
#include "core/util/proc.h"
#include "core/util/real_path.h"
#include "dev/clients/pack_cache.h"
#include "dev/process/server_files.h"

namespace varu::dev {

namespace fs = std::filesystem;
namespace json = core::json;
namespace rows = core::json::rows;

namespace {

constexpr json::RecordRules kRules{.name = "RunRecord",
                                   .repeated = json::RepeatedFields::Refuse,
                                   .unknown = json::UnknownFields::Skip,
                                   .positional = false};

// `Self` is deduced as a const or a plain record, so the same list serves the writer and the
// reader. The order of the rows is the order of the keys in the file.
template <class Self>
json::FieldsFor<Self> run_record_fields(Self& r) {
  json::FieldsFor<Self> f{
      rows::required("id", r.id),
      rows::required("name", r.name),
      rows::required("pid", r.pid),
  };
  // The setup's fields lie flat in the same object, between `pid` and `sandbox`, not in a nested
  // one.
  f.then(client_setup_fields(r.setup));
  f.then({
      rows::variant("sandbox", r.sandbox, kSandboxNames, rows::Need::Required),
      rows::required("startedAt", r.started_at),
      rows::required("startedMs", r.started_ms),
      rows::field("owner", r.owner),
  });
  return f;
}

json::Read<RunRecord> read_record(const json::Value& v) {
  RunRecord r;
  VARU_TRY_VOID(run_record_fields(r).read(v, kRules));
  return r;
}

}  // namespace

std::string_view state_description(ClientState state) {
  switch (state) {
    case ClientState::Launching: return "still loading";
    case ClientState::Menu: return "in the menus";
    case ClientState::Joining: return "still joining";
    case ClientState::InGame: return "in game";
    case ClientState::Disconnected: return "disconnected";
    case ClientState::Stopping: return "stopping";
    case ClientState::Stopped: return "stopped";
    case ClientState::Crashed: return "crashed";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new state lacks its text.
  return "stopped";
}

core::Result<Sandbox> read_sandbox(std::string_view text) {
  // The bare word is made a JSON string first, so it passes through the same variant reader as the
  // file's field; `dump` escapes quotes and backslashes in it.
  const nlohmann::ordered_json quoted = std::string(text);
  return json::read_document(quoted.dump(), "sandbox", [](const json::Value& v) -> json::Read<Sandbox> {
    auto index = json::read_variant(v, kSandboxNames);
    if (!index) return std::unexpected(std::move(index).error());
    // The index is cast straight to the enum, so `kSandboxNames` must keep the order of the
    // `Sandbox` enumerators.
    return static_cast<Sandbox>(*index);
  });
}

core::Result<RunRecord> read_client_run_record(std::string_view text) {
  return json::read_document(text, kClientRecordFile, read_record);
}

std::string client_run_record_text(const RunRecord& r) {
  const nlohmann::ordered_json o = run_record_fields(r).write();
  // Every value is a plain string, number or boolean of valid UTF-8 from
  // the spawn; a text that isn't comes out with replacement characters.
  return json::write_pretty(o, kClientRecordFile)
      .value_or(o.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

core::Status write_client_run_record(const fs::path& folder, const RunRecord& record) {
  return core::write_private_file(folder / kClientRecordFile, client_run_record_text(record));
}

ClientInfo client_info_of(const RunRecord& r, const fs::path& folder) {
  ClientInfo info;
  info.id = r.id;
  info.name = r.name;
  info.state = ClientState::Launching;
  info.setup = r.setup;
  // A pid of 0 stands for a process that had already ended and leaves the info's pid unset.
  if (r.pid != 0) info.pid = r.pid;
  info.dir = folder.string();
  info.sandbox = r.sandbox;
  info.started_at = r.started_at;
  info.owner = r.owner;
  return info;
}

// Beyond INT_MAX the value would turn negative as a pid_t: 0xffffffff would become -1, which
// `kill` takes as a whole set of processes.
bool signallable_pid(std::uint32_t pid) { return pid > 1 && pid <= static_cast<std::uint32_t>(INT_MAX); }

bool process_runs_in(std::uint32_t pid, const fs::path& folder) {
  if (pid == 0 || !pid_alive(pid)) return false;
  const auto cwd = core::proc::cwd_of(pid);
  if (!cwd) return false;
  const fs::path a = core::canonical_or_given(*cwd), b = core::canonical_or_given(folder);
  // With both ends given, paths of different length are unequal, so a process working in a
  // subfolder or the parent of `folder` doesn't match.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::optional<RunRecord> read_client_run_record_in(const fs::path& folder) {
  auto bytes = core::read_whole_file(folder / kClientRecordFile);
  if (!bytes) return std::nullopt;
  auto record = read_client_run_record(*bytes);
  if (!record) return std::nullopt;
  return std::move(*record);
}

std::vector<RunRecord> scan_client_records(const fs::path& clients) {
  std::vector<RunRecord> kept;
  for (const std::string& name : folder_entry_names(clients)) {
    const fs::path folder = clients / name;
    auto bytes = core::read_whole_file(folder / kClientRecordFile);
    if (!bytes) continue;  // no record, or not a folder (templates.json)
    auto record = read_client_run_record(*bytes);
    // Left in place: unreadable, or naming another folder than its own (the
    // id becomes a path below `clients`).
    if (!record || record->id != name) continue;
    // A live pid alone proves nothing, as the system reuses numbers; the working folder ties the
    // process to this client.
    if (process_runs_in(record->pid, folder)) {
      kept.push_back(std::move(*record));
      continue;
    }
    std::error_code ignored;
    // A failed removal is ignored: the record isn't returned either way, and a later scan comes
    // across it again.
    fs::remove(folder / kClientRecordFile, ignored);
  }
  return kept;
}

}  // namespace varu::dev
