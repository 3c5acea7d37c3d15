// A workspace's state file `state.json` in the dev home (`workspaces/{id}/`):
// the settings changed but not applied yet (`pending`) and the servers that
// run the setup action at their next start (`pendingSetup`), each in the
// order of first marking and each value once. Reading never fails (a
// missing or damaged file reads as empty); the four changes run one at a
// time under the manager's state-file lock and write only when a list
// changed. Also the rule by which a path or program named in a manifest is
// taken against the workspace folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/manager/dev_manager.h"

namespace varu::dev {

struct WorkspaceState {
  std::vector<std::string> pending;
  std::vector<std::string> pending_setup;
  bool operator==(const WorkspaceState&) const = default;
};

// `{dev home}/workspaces/{id}/state.json`; the id is a single safe segment.
std::filesystem::path state_file_path(const std::filesystem::path& dev_home, std::string_view workspace_id);

// The file's record; empty when it is missing, unreadable or not the record.
// Takes no lock.
WorkspaceState read_workspace_state(const DevManager& manager, std::string_view workspace_id);

// The record as a two-space pretty document, both keys always, no final
// line feed.
std::string write_workspace_state(const WorkspaceState& state);

// The changes, each one read-change-write under the state-file lock on the
// blocking pool; the error is the write's.
core::Result<void> mark_settings_pending(DevManager& manager, std::string_view workspace_id,
                                         const std::vector<std::string>& keys);
core::Result<void> clear_settings_pending(DevManager& manager, std::string_view workspace_id,
                                          const std::vector<std::string>& keys);
core::Result<void> mark_setup_pending(DevManager& manager, std::string_view workspace_id,
                                      const std::vector<std::string>& server_ids);
core::Result<void> clear_setup_pending(DevManager& manager, std::string_view workspace_id,
                                       std::string_view server_id);

// A word without "/" (or empty) and an absolute path stay as they are;
// anything else loses its leading "./"s and is joined onto the folder.
std::string resolve_workspace_path(std::string_view word, const std::filesystem::path& folder);

}  // namespace varu::dev
