// The user's settings: the `Settings` record with its defaults, its JSON
// forms (the same keys in `settings.json` and towards the front end), the
// repairs applied after every load or change, the patch operation, and the
// loading and saving of `settings.json` at the data folder's root.
//
// Per change: copy the current record, `apply_settings_patch` on the copy,
// compare, `save_settings_file` when it differs, then replace the current one.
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
#include "core/json/record.h"

namespace varu::core {

// What the launcher does with its window when a game starts.
enum class KeepLauncherOpen { Hide, Close, Stay };
enum class Theme { System, Dark, Light };
// The environment of the service API; which address each selects is the
// service client's business.
enum class ApiEnv { Production, Staging, Local };

// The names as written in JSON, in the order errors list them.
std::string_view name_of(KeepLauncherOpen v);
std::string_view name_of(Theme v);
std::string_view name_of(ApiEnv v);

// A game window size (also used by the instance settings).
struct Resolution {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Resolution&) const = default;
};

// One extra environment variable for the game (also used by the instance
// settings).
struct EnvVar {
  std::string name;
  std::string value;
  bool operator==(const EnvVar&) const = default;
};

struct Settings {
  std::uint32_t default_memory_mb = 4096;                 // defaultMemoryMb
  std::map<std::uint32_t, std::string> java_overrides;    // javaOverrides: Java major version -> Java
  std::uint32_t concurrent_downloads = 24;                // concurrentDownloads
  KeepLauncherOpen keep_launcher_open = KeepLauncherOpen::Hide;
  bool discord_presence = true;
  bool discord_show_server = true;
  bool discord_show_skin = true;
  bool show_snapshots = false;
  std::string language = "system";
  std::optional<Resolution> default_resolution;
  std::optional<bool> usage_data;  // absent: the user has not answered
  bool show_varu_games = true;
  std::vector<std::string> muted_news;
  bool dev_mode = false;
  bool close_to_tray = true;
  bool boost = true;
  bool varu_look = true;
  bool fast_start = true;
  Theme theme = Theme::System;
  ApiEnv api_env = ApiEnv::Production;
  std::optional<std::string> pre_launch_command;
  std::optional<std::string> wrapper_command;
  std::optional<std::string> post_exit_command;
  std::vector<EnvVar> env;
  bool dedicated_gpu = false;
  bool gamemode = false;
  bool mangohud = false;
  bool clean_server_packs = true;

  bool operator==(const Settings&) const = default;
};

// The memory default for a machine with `total_mib` MiB: a quarter, kept
// within 2048..6144, rounded down to a multiple of 512; 4096 when unknown.
std::uint32_t default_memory_mb(std::optional<std::uint64_t> total_mib);
// The default record for a machine with `total_mib` MiB.
Settings default_settings(std::optional<std::uint64_t> total_mib);
// The default record of this machine (its memory probed once per process).
Settings default_settings();

// Reads JSON text: a `Settings` object (or array of its values), missing keys
// from `defaults`. Errors end with their line and column.
json::Read<Settings> read_settings(std::string_view text, const Settings& defaults);
json::Read<Settings> read_settings(std::string_view text);
// The same rules on an already parsed value; errors carry no position.
json::Read<Settings> read_settings_value(const nlohmann::ordered_json& value, const Settings& defaults);

// Compact JSON of the record (what the front end receives).
Result<std::string> write_settings(const Settings& settings);
// The file form: two-space pretty JSON, no line feed at the end.
Result<std::string> write_settings_file(const Settings& settings);
// The record as a JSON object: all 28 keys in order, absent values as null.
nlohmann::ordered_json settings_to_json(const Settings& settings);

// The repairs: memory at least 512, downloads 1..64, blank Java overrides
// dropped, a blank language "system", a resolution with a zero side absent,
// hook commands trimmed (blank: absent), `env` cleaned.
Settings normalise_settings(Settings settings);

// Trims names, drops entries whose name is empty or holds "=" or NUL or whose
// value holds NUL, and merges repeated names (first position, last value).
std::vector<EnvVar> clean_env_vars(const std::vector<EnvVar>& vars);

// Lays the JSON object `patch` over `settings` one level deep, reads and
// repairs the result. `InvalidInput` "Settings must be an object." or
// "Invalid settings: {}."; `settings` changes only on success.
Status apply_settings_patch(Settings& settings, const json::Value& patch);

// Loads root/"settings.json": defaults when missing (nothing written); a
// damaged file is logged, renamed to "settings.json.corrupt" (replacing an
// older one) and the defaults returned; otherwise the repaired record.
Result<Settings> load_settings_file(const std::filesystem::path& root, const Settings& defaults);
Result<Settings> load_settings_file(const std::filesystem::path& root);

// Writes the file form atomically to root/"settings.json" (blocking: call it
// from the blocking pool).
Status save_settings_file(const std::filesystem::path& root, const Settings& settings);

}  // namespace varu::core

// Readers for the records other areas embed (instance settings, service client).
template <>
struct varu::core::json::Reader<varu::core::Resolution> {
  static Read<Resolution> read(const Value& v);
};
template <>
struct varu::core::json::Reader<varu::core::EnvVar> {
  static Read<EnvVar> read(const Value& v);
};
template <>
struct varu::core::json::Reader<varu::core::ApiEnv> {
  static Read<ApiEnv> read(const Value& v);
};
template <>
struct varu::core::json::Reader<varu::core::KeepLauncherOpen> {
  static Read<KeepLauncherOpen> read(const Value& v);
};
template <>
struct varu::core::json::Reader<varu::core::Theme> {
  static Read<Theme> read(const Value& v);
};
