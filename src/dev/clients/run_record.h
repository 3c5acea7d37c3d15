// A test client's `client.json`: what was started, written once when the
// client's process runs, so that a later host process can find the clients
// that kept running and tell whether a folder is still in use. Also the test
// both of those rest on: whether a recorded process still works in its
// folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/clients/client_info.h"

namespace varu::dev {

// The file in a client's folder.
inline constexpr std::string_view kClientRecordFile = "client.json";

struct RunRecord {
  std::string id;         // the player name in ASCII lower case; also the folder's name
  std::string name;       // the offline player name
  std::uint32_t pid = 0;  // leads a process group of its own; 0 when it had ended already
  ClientSetup setup;
  Sandbox sandbox = Sandbox::None;
  std::string started_at;  // RFC 3339, UTC
  std::uint64_t started_ms = 0;
  std::optional<std::string> owner;

  bool operator==(const RunRecord&) const = default;
};

// "still loading", "in the menus", "still joining", "in game",
// "disconnected", "stopping", "stopped", "crashed".
std::string_view state_description(ClientState state);

// Exactly one of the three wire names; anything else is a `Json` error.
core::Result<Sandbox> read_sandbox(std::string_view text);

// Reads `client.json`: keys matched exactly, unknown keys skipped, a key
// given twice "duplicate field `{}`", a required one absent "missing field
// `{}`" (`serverId` and `owner` may be absent, `loadsPacks` reads false),
// numbers whole and within their types.
core::Result<RunRecord> read_client_run_record(std::string_view text);

// The record as pretty JSON, keys in their fixed order, absent ones left out.
std::string client_run_record_text(const RunRecord& record);

// Writes `client.json` into `folder` as a private file (atomic, mode 0600).
core::Status write_client_run_record(const std::filesystem::path& folder, const RunRecord& record);

// The record's fixed fields as a client's status record (state launching).
ClientInfo client_info_of(const RunRecord& record, const std::filesystem::path& folder);

// Whether a process id may be signalled: neither 0 nor init's 1 (whose
// negative would reach every process of the user), and no larger than a
// pid_t holds.
bool signallable_pid(std::uint32_t pid);

// Whether `pid` is alive (not a zombie) and works in `folder`: both working
// folders canonicalized (a path that can't be is compared as it is), then
// compared by components. False for 0.
bool process_runs_in(std::uint32_t pid, const std::filesystem::path& folder);

// The record in `folder`'s `client.json`; none when it can't be read.
std::optional<RunRecord> read_client_run_record_in(const std::filesystem::path& folder);

// The records of the clients below `clients` whose process still runs in
// their folder, in listing order; every other readable record's
// `client.json` is deleted, unreadable ones (and those whose id isn't their
// folder's name) stay. Files like
// `templates.json` are skipped. Blocking.
std::vector<RunRecord> scan_client_records(const std::filesystem::path& clients);

}  // namespace varu::dev
