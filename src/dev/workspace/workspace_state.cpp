#include "dev/workspace/workspace_state.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

constexpr std::string_view kStateFile = "state.json";

using ListChange = std::function<void(WorkspaceState&)>;

template <class Self>
json::FieldsFor<Self> state_fields(Self& s) {
  return {json::rows::field("pending", s.pending), json::rows::field("pendingSetup", s.pending_setup)};
}

void add_each(std::vector<std::string>& list, const std::vector<std::string>& values) {
  for (const auto& v : values)
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

void remove_each(std::vector<std::string>& list, const std::vector<std::string>& values) {
  std::erase_if(list, [&](const std::string& v) { return std::find(values.begin(), values.end(), v) != values.end(); });
}

core::Result<void> change_state(DevManager& manager, std::string_view workspace_id, const ListChange& change) {
  const std::string id(workspace_id);
  return manager.change_state_file([&]() -> core::Result<void> {
    WorkspaceState state = read_workspace_state(manager, id);
    const WorkspaceState before = state;
    change(state);
    if (state == before) return {};
    VARU_TRY_VOID(core::write_atomic(state_file_path(manager.dev_home(), id), write_workspace_state(state)));
    return {};
  });
}

}  // namespace

fs::path state_file_path(const fs::path& dev_home, std::string_view workspace_id) {
  return dev_home / "workspaces" / std::string(workspace_id) / std::string(kStateFile);
}

WorkspaceState read_workspace_state(const DevManager& manager, std::string_view workspace_id) {
  auto bytes = core::read_whole_file(state_file_path(manager.dev_home(), workspace_id));
  if (!bytes) return {};
  auto state = json::read_document(*bytes, kStateFile, [](const json::Value& v) -> json::Read<WorkspaceState> {
    WorkspaceState s;
    VARU_TRY_VOID(state_fields(s).read(v, {.name = "StateFile", .positional = false}));
    return s;
  });
  return state ? std::move(*state) : WorkspaceState{};
}

std::string write_workspace_state(const WorkspaceState& state) {
  // Texts that came out of a JSON reader dump as they are.
  return state_fields(state).write().dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

core::Result<void> mark_settings_pending(DevManager& manager, std::string_view workspace_id,
                                         const std::vector<std::string>& keys) {
  return change_state(manager, workspace_id, [&](WorkspaceState& s) { add_each(s.pending, keys); });
}

core::Result<void> clear_settings_pending(DevManager& manager, std::string_view workspace_id,
                                          const std::vector<std::string>& keys) {
  return change_state(manager, workspace_id, [&](WorkspaceState& s) { remove_each(s.pending, keys); });
}

core::Result<void> mark_setup_pending(DevManager& manager, std::string_view workspace_id,
                                      const std::vector<std::string>& server_ids) {
  return change_state(manager, workspace_id, [&](WorkspaceState& s) { add_each(s.pending_setup, server_ids); });
}

core::Result<void> clear_setup_pending(DevManager& manager, std::string_view workspace_id,
                                       std::string_view server_id) {
  const std::vector<std::string> one{std::string(server_id)};
  return change_state(manager, workspace_id, [&](WorkspaceState& s) { remove_each(s.pending_setup, one); });
}

std::string resolve_workspace_path(std::string_view word, const fs::path& folder) {
  if (word.find('/') == std::string_view::npos || word.starts_with('/')) return std::string(word);
  while (word.starts_with("./")) word.remove_prefix(2);
  return core::utf8_lossy((folder / std::string(word)).native());
}

}  // namespace varu::dev
