#include "content/compat/check_answer.h"

#include <nlohmann/json.hpp>

namespace varu::content {

using nlohmann::ordered_json;

namespace {

template <class T, class F>
ordered_json json_list(const std::vector<T>& items, F&& to_json) {
  ordered_json out = ordered_json::array();
  for (const T& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace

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

ordered_json version_change_json(const VersionChange& change) {
  ordered_json o = ordered_json::object();
  o["projectId"] = change.project_id;
  o["versionId"] = change.version_id;
  o["title"] = change.title;
  o["version"] = change.version;
  o["channel"] = change.channel;
  if (change.from) o["from"] = *change.from;
  o["dependency"] = change.dependency;
  return o;
}

ordered_json file_ref_json(const FileRef& file) { return {{"file", file.file}, {"title", file.title}}; }

ordered_json check_option_json(const CheckOption& option) {
  ordered_json o = ordered_json::object();
  o["kind"] = std::string(option_kind_name(option.kind));
  o["installs"] = json_list(option.installs, version_change_json);
  if (!option.enable.empty()) o["enable"] = json_list(option.enable, file_ref_json);
  if (!option.disable.empty()) o["disable"] = json_list(option.disable, file_ref_json);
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
  o["problems"] = json_list(answer.problems, why_json);
  o["options"] = json_list(answer.options, check_option_json);
  o["heldBack"] = json_list(answer.held_back, held_back_json);
  o["warnings"] = json_list(answer.warnings, why_json);
  return o;
}

}  // namespace varu::content
