// The dev settings record `DevSettings` and its file `dev.json` in the dev
// home: its JSON form (one list of fields reads and writes it), loading,
// writing, the patch that every change goes through, and the
// file's modification time by which hand edits are noticed.
//
// The file is pretty-printed JSON (two spaces, no line feed at the end) with
// all fourteen keys in the record's order, absent optional values as null,
// owner-only (0600). Loading refuses wrong types, ranges and repeated keys
// as a whole (`Json` with the file's path) and skips keys it doesn't know,
// so they vanish at the next write.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/document.h"

namespace varu::dev {

// The GitHub repository (owner/name) whose latest release supplies Steward
// when the settings name no other.
inline constexpr std::string_view kDefaultStewardRepo = "varu-launcher/steward";

struct DevSettings {
  std::optional<std::string> steward_server_jar;  // a jar to install instead of a fetched release
  std::optional<std::string> steward_client_jar;  // the client mod of test clients
  std::optional<std::string> steward_client_dir;  // a build folder searched for a client jar
  std::string steward_repo{kDefaultStewardRepo};
  std::optional<std::string> eula_accepted_at;    // RFC 3339
  std::uint16_t port_base = 25700;
  std::uint64_t memory_floor_mb = 6144;
  std::optional<std::uint16_t> mcp_port;
  std::uint64_t lean_client_mb = 900;
  std::vector<std::string> workspaces;
  std::optional<std::string> mcp_token;
  std::uint64_t client_idle_minutes = 30;
  // Per workspace key, then per setting name: the stored value.
  std::map<std::string, std::map<std::string, std::string>> workspace_settings;
  // Per workspace folder: a manifest kept here instead of in the folder.
  std::map<std::string, std::string> workspace_manifests;

  bool operator==(const DevSettings&) const = default;
};

// The JSON object of the record: all fourteen keys in order, absent optional
// values as null, both maps in key order.
nlohmann::ordered_json dev_settings_json(const DevSettings& settings);
// Append the entry `workspaceSettings` / `workspaceManifests` with its JSON
// form to an object being built.
void dev_settings_workspace_settings(nlohmann::ordered_json& object, const DevSettings& settings);
void dev_settings_manifests(nlohmann::ordered_json& object, const DevSettings& settings);

// Reads a record from a JSON object: every known key (matched exactly) into
// its field, absent ones at their defaults, unknown ones skipped. A wrong type, a number out of
// range, null where a value is required or a key given twice fails.
core::json::Read<DevSettings> read_dev_settings(const core::json::Value& value);

// `dev.json` in the dev home, and the copy a damaged one is kept as.
std::filesystem::path dev_settings_path(const std::filesystem::path& dev_home);
std::filesystem::path dev_settings_corrupt_path(const std::filesystem::path& dev_home);

// The defaults when the file is missing (it is not created); `Io` when it
// can't be read; `Json` (context: the path) when it doesn't read as a record.
core::Result<DevSettings> load_dev_settings(const std::filesystem::path& dev_home);

// Writes the record as `dev.json`, owner-only, atomically.
core::Status write_dev_settings(const DevSettings& settings, const std::filesystem::path& dev_home);

// Lays a patch (a JSON object) over the settings: each member replaces that
// key whole, unknown keys are dropped, and the result is read again with the
// loading rules. A new token must have 16 characters or more without white
// space. On failure (`InvalidInput`) the settings are left as they were.
core::Status apply_dev_settings_patch(DevSettings& settings, const core::json::Value& patch);
core::Status apply_dev_settings_patch(DevSettings& settings, const nlohmann::ordered_json& patch);

// The modification time of `dev.json`; none when it is missing or its time
// can't be read.
using SettingsFileTime = std::filesystem::file_time_type;
std::optional<SettingsFileTime> dev_settings_modified_time(const std::filesystem::path& dev_home);

// Copies a `dev.json` that failed to load to `dev.json.corrupt` (owner-only),
// so that the write that replaces it loses nothing, and logs where it went.
core::Status keep_damaged_dev_settings(const std::filesystem::path& dev_home);

}  // namespace varu::dev
