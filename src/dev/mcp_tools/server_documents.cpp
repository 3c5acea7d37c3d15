/*
 * Turns the records the server tools answer with into pretty JSON text, and reads a server kind
 * from a word. Most writers let the record's own function build an ordered JSON value; they share
 * one printer, so layout and a failed print are handled in one place.
 */
#include "dev/mcp_tools/server_documents.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "base/ascii.h"
#include "core/json/writer.h"
#include "core/util/utf8.h"
#include "dev/share/share_status.h"

namespace varu::dev {

using nlohmann::ordered_json;

std::string document_text(const ordered_json& value) {
  auto text = core::json::write_pretty(value, "tool result");
  // The reason for a failed print is dropped here. Empty text still can't be taken for an empty
  // list, which prints as "[]".
  return text ? std::move(*text) : std::string();
}

std::string write_stop_result(const StopOutcome& outcome) { return document_text(stop_outcome_json(outcome)); }

std::string write_restore_result(const RestoreOutcome& outcome) {
  return document_text(restore_outcome_json(outcome));
}

std::string write_snapshot_result(const Snapshot& snapshot) { return document_text(snapshot_record_json(snapshot)); }

std::string write_snapshot_list(const std::vector<Snapshot>& snapshots) {
  return document_text(core::json::json_array_of(snapshots, snapshot_record_json));
}

std::string write_resume_list(const ResumeInfo& plan) {
  ordered_json out = {{"servers", plan.servers}, {"running", plan.running}, {"reboot", plan.reboot}};
  if (plan.saved_at) out["savedAt"] = *plan.saved_at;
  return document_text(out);
}

std::string write_files_result(const FilesResult& result) { return document_text(files_result_json(result)); }

std::string write_share_result(const ShareStatus& status) { return document_text(write_share_status(status)); }

std::string write_share_list(const std::vector<ShareStatus>& statuses) {
  return document_text(write_share_statuses(statuses));
}

std::optional<ServerKind> parse_server_kind(std::string_view text) {
  // Whole words are compared after trimming and lowering, so " Velocity " matches and "paper-mc"
  // doesn't.
  const std::string word = base::lower_ascii(core::trim_unicode(text));
  if (word == "paper") return ServerKind::Paper;
  if (word == "velocity") return ServerKind::Velocity;
  if (word == "vanilla") return ServerKind::Vanilla;
  if (word == "fabric") return ServerKind::Fabric;
  return std::nullopt;
}

}  // namespace varu::dev
