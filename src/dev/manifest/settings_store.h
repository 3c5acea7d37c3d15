// A workspace's declared settings with their current values, and the
// writing of new values into its first env file. The listing gives each
// setting the value the dev settings keep for it, else the env files' value
// (a later file wins), else its default, with where the value came from and
// secrets masked; the store changes only the lines of the keys whose value
// changes and keeps every other line, and the file's permission bits, as
// they were. Both work on their own copies and take no lock; both block.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/manifest/manifest_types.h"
#include "dev/manifest/settings_modes.h"
#include "dev/records/project_files.h"

namespace varu::dev {

// What a secret's value and default are shown as: eight U+2022 bullets. A
// set that sends it back for a secret keeps the secret's value.
inline constexpr std::string_view kSecretMask =
    "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// One declared setting as listed.
struct SettingEntry {
  std::string key;
  std::string label;
  std::optional<std::string> description;
  SettingType type = SettingType::String;
  std::optional<std::string> value;
  std::optional<std::string> default_value;
  std::vector<std::string> values;
  bool secret = false;
  bool set = false;  // the value isn't the default's
  // "launcher", the `env_files` entry (as written) of the file the value
  // came from, or "default".
  std::string source;
  SettingApplies applies = SettingApplies::Start;
  std::vector<std::string> affects;
  bool pending = false;
  bool operator==(const SettingEntry&) const = default;
};

// A workspace's settings as listed.
struct SettingsView {
  std::string workspace;
  SettingsStore store = SettingsStore::Launcher;
  // With the env store: the first env file, where values are written.
  std::optional<std::string> file;
  std::vector<SettingEntry> settings;  // in declaration order
  std::vector<std::string> pending;    // the keys changed and not applied yet
  bool operator==(const SettingsView&) const = default;
};

// {key, label, description?, type, value?, default?, values (when not
// empty), secret, set, source, applies, affects (when not empty), pending}.
nlohmann::ordered_json setting_entry_json(const SettingEntry& entry);
// {workspace, store, file?, settings, pending}.
nlohmann::ordered_json settings_view_json(const SettingsView& view);

// Where the workspace's values go: `settings_store`, else the env file when
// `env_files` names one, else the dev settings.
SettingsStore workspace_settings_store(const WorkspaceManifest& manifest);

// The label of a key that declares none: its pieces between underscores
// (empty ones dropped) in small letters, joined by single spaces, the first
// letter a capital ("API_TOKEN" gives "Api token", "___" the empty text).
std::string setting_label_from_key(std::string_view key);

// The listing: `kept` holds the values the dev settings keep for the
// workspace, `pending` the workspace's pending keys. Descriptions not
// declared come from the example env file (`env_example`, else the first
// env file's name with ".example"). Read problems only leave things out.
// Blocking.
SettingsView list_workspace_settings(const LoadedWorkspace& workspace, const std::map<std::string, std::string>& kept,
                                     std::vector<std::string> pending, bool reveal);

// One value of a set, checked against its declaration.
struct CheckedValue {
  const SettingSpec* spec = nullptr;
  std::string value;  // normalised
};

// The values of a set, in key order, each checked: a key the workspace
// doesn't declare is `dev_unknown_setting`, a value its type refuses
// `invalid_input`; a secret given the mask is left out (it keeps its value).
core::Result<std::vector<CheckedValue>> check_setting_values(const LoadedWorkspace& workspace,
                                                             const std::map<std::string, std::string>& values);

// Writes `values` into the workspace's first env file (a missing one counts
// as empty and is created): every key is checked first, in key order
// (`find_setting`; a secret given the mask is left out; the value check,
// whose normalised value is what is written), and the first refusal writes
// nothing; then each value that differs from the file's last assignment of
// its key, else from the setting's default, changes that assignment or adds
// a line. The file is written owner-only, as it may hold a secret
// setting. Gives the changed keys in key order. The workspace's folder is
// held once for the read and the write (`ProjectFolder`). An env file
// that is a link is written where it leads only while that stays inside
// the workspace's folder; one leading out writes nothing
// (`dev_link_leads_out_of_project`, see `ProjectFolder::write`) unless
// `through_links` asks to write through it to the existing file of the
// user's there, which is another program's and keeps its mode.
// `dev_settings_store` when the workspace has no env file. Blocking.
// `check_folder` checks the held folder before it is written in.
core::Result<std::vector<std::string>> store_workspace_settings(const LoadedWorkspace& workspace,
                                                                const std::map<std::string, std::string>& values,
                                                                bool through_links = false,
                                                                const ProjectCheck& check_folder = {});

// `dev_settings_store` "The workspace {} has no env file to write settings to.".
core::CoreError no_settings_file_error(std::string_view workspace_id);

}  // namespace varu::dev
