// Fuzz target: the YAML readers of outside text, as a workspace manifest
// (the value tree, its validation and the check) and as a plugin's
// descriptors. Properties: a tree that reads is at most 128 collections deep
// and 1,000,000 values large and holds only UTF-8 text, so it writes as
// JSON; the check and the reader agree on whether the text is YAML, and the
// check's report writes as JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/command_error.h"
#include "dev/manifest/manifest_load.h"
#include "dev/records/jar_descriptors.h"
#include "dev/records/yaml_events.h"
#include "dev/records/yaml_value.h"
#include "dev/workspace/workspace_check.h"

namespace {

using varu::dev::YamlValue;

// The tree's depth and size, without recursion.
bool within_bounds(const YamlValue& root) {
  std::vector<std::pair<const YamlValue*, std::size_t>> todo{{&root, 0}};
  std::size_t values = 0;
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    ++values;
    if (node->is_array() || node->is_object()) {
      if (depth + 1 > varu::dev::kMaxYamlDepth) return false;
      for (const auto& child : *node) todo.emplace_back(&child, depth + 1);
    }
  }
  return values <= varu::dev::kMaxYamlValues;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = varu::dev::read_yaml_value(text, varu::dev::kManifestFile);
  if (value) {
    if (!within_bounds(*value)) __builtin_trap();
    (void)value->dump();  // throws (and so aborts) on text that isn't UTF-8
    (void)varu::dev::validate_manifest("/ws/fuzz", *value);
  }

  const auto report = varu::dev::run_workspace_check(text, std::nullopt);
  if (report.ok == !report.problems.empty()) __builtin_trap();
  if (report.problems.size() > varu::dev::kMaxCheckProblems) __builtin_trap();
  const bool syntax = report.problems.size() == 1 && report.problems[0].message.starts_with("not valid YAML: ");
  const bool refused_as_yaml =
      !value && varu::core::error_user_message(value.error()) == "varu-dev.yml isn't valid YAML.";
  if (syntax != refused_as_yaml) __builtin_trap();
  (void)varu::dev::check_report_json(report).dump();

  (void)varu::dev::plugin_yml_depends(text);
  (void)varu::dev::paper_plugin_depends(text);
  return 0;
}
