// The documents the server tools answer with: a stop, a restore, a snapshot
// and the snapshot list, the resume plan, a files listing and the shares.
// Each writer keeps its record's member order and leaves an absent optional
// member out; the text has two-space indentation and no line feed at the
// end, and is empty should the record not print. Also the kind words of
// `dev_server_create`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dev/manager/lifecycle.h"
#include "dev/manager/resume.h"
#include "dev/manager/server_files_op.h"
#include "dev/manager/world_snapshots.h"
#include "dev/mcp_tools/tool_runner.h"
#include "dev/records/server_config.h"
#include "dev/records/snapshot_record.h"
#include "dev/manager/dev_event.h"

namespace varu::dev {

// A record in its own member order, pretty; empty if it can't be printed.
std::string document_text(const nlohmann::ordered_json& value);

// {serverId, alreadyStopped, stopMs, via}.
std::string write_stop_result(const StopOutcome& outcome);
// {snapshot, restarted, ms}.
std::string write_restore_result(const RestoreOutcome& outcome);
// {name, createdAt, sizeBytes, worlds, pluginData, whileRunning}.
std::string write_snapshot_result(const Snapshot& snapshot);
// The snapshots in the listing's order; "[]" for none.
std::string write_snapshot_list(const std::vector<Snapshot>& snapshots);
// {servers, running, reboot, savedAt (only when known)}.
std::string write_resume_list(const ResumeInfo& plan);
// {path, entries, content, size, truncated}.
std::string write_files_result(const FilesResult& result);
// One share's status, and a list of them as an array.
std::string write_share_result(const ShareStatus& status);
std::string write_share_list(const std::vector<ShareStatus>& statuses);

// "paper", "velocity", "vanilla" or "fabric", trimmed, in any ASCII case;
// none for anything else.
std::optional<ServerKind> parse_server_kind(std::string_view text);

}  // namespace varu::dev
