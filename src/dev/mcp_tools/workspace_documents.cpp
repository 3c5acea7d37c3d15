#include "dev/mcp_tools/workspace_documents.h"

#include <nlohmann/json.hpp>

#include "dev/mcp_tools/server_documents.h"

namespace varu::dev {

std::string write_profile_run(const ProfileRunResult& run) { return document_text(profile_run_result_json(run)); }

std::string write_settings_list(const SettingsView& view) { return document_text(settings_view_json(view)); }

std::string write_settings_plan(const SettingsPlan& plan) { return document_text(settings_plan_json(plan)); }

std::string write_settings_apply(const SettingsApplyResult& result) {
  return document_text(settings_apply_result_json(result));
}

}  // namespace varu::dev
