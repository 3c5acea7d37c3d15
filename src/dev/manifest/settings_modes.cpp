#include "dev/manifest/settings_modes.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <span>
#include <string_view>

#include "core/json/record.h"

namespace varu::dev {

namespace {

constexpr std::array<std::string_view, 2> kStores = {"env", "launcher"};
constexpr std::array<std::string_view, 3> kApplies = {"none", "start", "setup"};

ManifestValueError error_at(const YAML::Node& node, std::string message) {
  const YAML::Mark mark = node.Mark();
  return ManifestValueError{std::move(message), mark.line + 1, mark.column + 1};
}

const char* kind_name(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence: return "sequence";
    case YAML::NodeType::Map: return "map";
    default: return "value";
  }
}

// The index of the node's text among `names`; none when missing or null.
std::expected<std::optional<std::size_t>, ManifestValueError> read_choice(const YAML::Node& node,
                                                                         std::span<const std::string_view> names) {
  if (!node.IsDefined() || node.IsNull()) return std::optional<std::size_t>();
  if (!node.IsScalar())
    return std::unexpected(error_at(
        node, fmt::format("invalid type: {}, expected {}", kind_name(node), core::json::expected_names(names))));
  const std::string& text = node.Scalar();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return std::optional<std::size_t>(i);
  return std::unexpected(
      error_at(node, fmt::format("unknown variant `{}`, expected {}", text, core::json::expected_names(names))));
}

}  // namespace

std::expected<std::optional<SettingsStore>, ManifestValueError> read_settings_store(const YAML::Node& node) {
  auto i = read_choice(node, kStores);
  if (!i) return std::unexpected(std::move(i).error());
  if (!*i) return std::optional<SettingsStore>();
  return std::optional<SettingsStore>(static_cast<SettingsStore>(**i));
}

std::expected<std::optional<SettingApplies>, ManifestValueError> read_setting_applies(const YAML::Node& node) {
  auto i = read_choice(node, kApplies);
  if (!i) return std::unexpected(std::move(i).error());
  if (!*i) return std::optional<SettingApplies>();
  return std::optional<SettingApplies>(static_cast<SettingApplies>(**i));
}

SettingsStore settings_store_or_default(std::optional<SettingsStore> given, bool has_env_files) {
  if (given) return *given;
  return has_env_files ? SettingsStore::Env : SettingsStore::Launcher;
}

SettingApplies setting_applies_or_default(std::optional<SettingApplies> given) {
  return given.value_or(SettingApplies::Start);
}

const char* settings_store_name(SettingsStore store) { return kStores[static_cast<std::size_t>(store)].data(); }
const char* setting_applies_name(SettingApplies applies) { return kApplies[static_cast<std::size_t>(applies)].data(); }

}  // namespace varu::dev
