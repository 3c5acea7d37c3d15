/*
 * Turns the texts of `settings_store` and `applies` into enum values and back through two name
 * tables. Both readers share read_choice and keep an absent value apart from a wrong one, which
 * leaves the choice of a default to the separate _or_default functions.
 */
#include "dev/manifest/settings_modes.h"

#include <array>
#include <span>
#include <string_view>

namespace varu::dev {

namespace {

// Positions equal the SettingsStore values, as the reader and settings_store_name cast between the
// two; the same holds for kApplies and SettingApplies.
constexpr std::array<std::string_view, 2> kStores = {"env", "launcher"};
constexpr std::array<std::string_view, 3> kApplies = {"none", "start", "setup"};

// The index of the value's text among `names`; none when null.
ValueRead<std::optional<std::size_t>> read_choice(const YamlValue& value, std::span<const std::string_view> names) {
  if (value.is_null()) return std::optional<std::size_t>();
  // The kind is tested before the text is matched, so the integer 1 is reported as an invalid type
  // and not as an unknown variant.
  if (!value.is_string()) return std::unexpected(invalid_type(value, name_list(names)));
  auto i = read_variant(value, names);
  if (!i) return std::unexpected(std::move(i).error());
  return std::optional<std::size_t>(*i);
}

}  // namespace

ValueRead<std::optional<SettingsStore>> read_settings_store(const YamlValue& value) {
  auto i = read_choice(value, kStores);
  if (!i) return std::unexpected(std::move(i).error());
  // Two layers are in play: the outer result carries an error, the inner optional is empty for
  // null.
  if (!*i) return std::optional<SettingsStore>();
  return std::optional<SettingsStore>(static_cast<SettingsStore>(**i));
}

ValueRead<std::optional<SettingApplies>> read_setting_applies(const YamlValue& value) {
  auto i = read_choice(value, kApplies);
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
