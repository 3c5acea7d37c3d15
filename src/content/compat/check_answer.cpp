#include "content/compat/check_answer.h"

#include <nlohmann/json.hpp>

#include <string>

#include "core/json/writer.h"

namespace varu::content {

using nlohmann::ordered_json;

std::string_view option_kind_name(OptionKind kind) {
  switch (kind) {
    case OptionKind::Asked: return "asked";
    case OptionKind::Version: return "version";
    case OptionKind::WithOthers: return "withOthers";
    case OptionKind::Anyway: return "anyway";
    case OptionKind::TurnOff: return "turnOff";
    case OptionKind::TurnOn: return "turnOn";
    case OptionKind::Repair: break;
  }
  return "repair";
}

namespace {

// {projectId, versionId, title, version, channel ("release" when empty),
// from (only when installed), dependency}.
ordered_json planned_install_json(const PlannedInstall& install) {
  ordered_json o = ordered_json::object();
  o["projectId"] = install.project_id;
  o["versionId"] = install.version_id;
  o["title"] = install.title;
  o["version"] = install.version;
  o["channel"] = install.channel.empty() ? std::string("release") : install.channel;
  if (install.from) o["from"] = *install.from;
  o["dependency"] = install.dependency;
  return o;
}

// {file, title}.
ordered_json file_ref_json(const FileRef& file) { return {{"file", file.file}, {"title", file.title}}; }

}  // namespace

void write_why_list(ordered_json& object, std::string_view key, const std::vector<Why>& problems) {
  object[std::string(key)] = core::json::json_array_of(problems, why_json);
}

void write_planned_installs(ordered_json& object, std::string_view key, const std::vector<PlannedInstall>& installs) {
  object[std::string(key)] = core::json::json_array_of(installs, planned_install_json);
}

void write_file_refs(ordered_json& object, std::string_view key, const std::vector<FileRef>& files) {
  object[std::string(key)] = core::json::json_array_of(files, file_ref_json);
}

ordered_json check_option_json(const CheckOption& option) {
  ordered_json o = ordered_json::object();
  o["kind"] = std::string(option_kind_name(option.kind));
  write_planned_installs(o, "installs", option.installs);
  if (!option.enable.empty()) write_file_refs(o, "enable", option.enable);
  if (!option.disable.empty()) write_file_refs(o, "disable", option.disable);
  return o;
}

ordered_json held_back_json(const HeldBack& held) {
  ordered_json o = ordered_json::object();
  o["projectId"] = held.project_id;
  o["title"] = held.title;
  o["version"] = held.version;
  o["newer"] = held.newer;
  o["why"] = why_json(held.why);
  return o;
}

ordered_json check_answer_json(const CheckAnswer& answer) {
  ordered_json o = ordered_json::object();
  o["checked"] = answer.checked;
  o["ok"] = answer.ok;
  write_why_list(o, "problems", answer.problems);
  o["options"] = core::json::json_array_of(answer.options, check_option_json);
  o["heldBack"] = core::json::json_array_of(answer.held_back, held_back_json);
  write_why_list(o, "warnings", answer.warnings);
  return o;
}

}  // namespace varu::content
