/*
 * Moves the settings record between memory, JSON and disk. visit_fields ties each key to its
 * member, and both directions run through it: read_root builds reader fields from it,
 * settings_to_json builds the output. Reading checks types alone; normalise_settings then repairs
 * values that are well typed but unusable, and both loading a file and applying a patch end with
 * it. A patch is laid over the record's own JSON and read back, so it meets the same type rules as
 * a file. No settings are held here; callers own the record.
 */
#include "core/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "core/json/enums.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/sys.h"
#include "core/util/fs.h"
#include "core/util/set_aside.h"
#include "core/util/utf8.h"

namespace varu::core {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view kFileName = "settings.json";
constexpr std::string_view kContext = "settings";
constexpr std::string_view kLogTarget = "varu_core::settings";
// Real settings files are a few KiB; a bigger one is damaged.
constexpr std::uint64_t kSettingsFileLimit = 1ull << 20;

// name_of indexes these three arrays by the enumerator's value, so their order must match the enum
// declarations: Hide is 0 and gives "hide". A new enumerator needs its name at the same position.
constexpr std::array<std::string_view, 3> kKeepNames = {"hide", "close", "stay"};
constexpr std::array<std::string_view, 3> kThemeNames = {"system", "dark", "light"};
constexpr std::array<std::string_view, 3> kApiEnvNames = {"production", "staging", "local"};

// Every field in declaration order, with its key: the one list that both the
// reader and the writers follow.
template <class S, class Visit>
void visit_fields(S& s, Visit&& visit) {
  // The order here is the order of keys in the output and of values when the record is given as an
  // array, so moving a line changes what an array means. A member without a line here is neither
  // read nor written.
  visit("defaultMemoryMb", s.default_memory_mb);
  visit("javaOverrides", s.java_overrides);
  visit("concurrentDownloads", s.concurrent_downloads);
  visit("keepLauncherOpen", s.keep_launcher_open);
  visit("discordPresence", s.discord_presence);
  visit("discordShowServer", s.discord_show_server);
  visit("discordShowSkin", s.discord_show_skin);
  visit("showSnapshots", s.show_snapshots);
  visit("language", s.language);
  visit("defaultResolution", s.default_resolution);
  visit("usageData", s.usage_data);
  visit("showVaruGames", s.show_varu_games);
  visit("mutedNews", s.muted_news);
  visit("devMode", s.dev_mode);
  visit("closeToTray", s.close_to_tray);
  visit("boost", s.boost);
  visit("varuLook", s.varu_look);
  visit("fastStart", s.fast_start);
  visit("theme", s.theme);
  visit("apiEnv", s.api_env);
  visit("preLaunchCommand", s.pre_launch_command);
  visit("wrapperCommand", s.wrapper_command);
  visit("postExitCommand", s.post_exit_command);
  visit("env", s.env);
  visit("dedicatedGpu", s.dedicated_gpu);
  visit("gamemode", s.gamemode);
  visit("mangohud", s.mangohud);
  visit("cleanServerPacks", s.clean_server_packs);
}

// ---- reading ----

// javaOverrides: keys are u32 literals, values texts; a repeated key's later
// value wins.
json::ReadStatus read_java_overrides(const json::Value& v, std::map<std::uint32_t, std::string>& out) {
  auto members = v.object();
  if (!members) return std::unexpected(std::move(members).error());
  // Collected in a local map first, so that a bad entry halfway through leaves `out` as it was.
  std::map<std::uint32_t, std::string> result;
  for (const json::Member& m : *members) {
    // The u32 bound is what lets the cast below keep the key's value.
    auto key = json::uint_key(m, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!key) return std::unexpected(std::move(key.error().in_member(m.key)));
    auto text = m.value().string();
    if (!text) return std::unexpected(std::move(text.error().in_member(m.key)));
    result[static_cast<std::uint32_t>(*key)] = std::move(*text);
  }
  out = std::move(result);
  return {};
}

// The fields made here refer to the members they fill, so the record must stay in place until the
// fields have been used. read_root keeps both as locals for that reason.
struct FieldMaker {
  std::vector<json::Field>& fields;
  template <class T>
  void operator()(std::string_view key, T& member) {
    // The overrides map takes its own reader, as its keys are numbers written as text; the other
    // member types go through the general one.
    if constexpr (std::is_same_v<T, std::map<std::uint32_t, std::string>>) {
      fields.push_back(json::custom(key, [&member](const json::Value& v) { return read_java_overrides(v, member); }));
    } else {
      fields.push_back(json::field(key, member));
    }
  }
};

json::Read<Settings> read_root(const json::Value& v, const Settings& defaults) {
  // Starting from a copy of the defaults is what gives a missing key its value: a field that isn't
  // in the JSON leaves its member alone.
  Settings s = defaults;
  std::vector<json::Field> fields;
  fields.reserve(28);
  visit_fields(s, FieldMaker{fields});
  VARU_TRY_VOID(json::read_record(v, {.name = "Settings"}, fields));
  return s;
}

// ---- writing ----

ordered_json to_json(std::uint32_t v) { return v; }
ordered_json to_json(bool v) { return v; }
ordered_json to_json(const std::string& v) { return v; }
ordered_json to_json(KeepLauncherOpen v) { return std::string(name_of(v)); }
ordered_json to_json(Theme v) { return std::string(name_of(v)); }
ordered_json to_json(ApiEnv v) { return std::string(name_of(v)); }
ordered_json to_json(const Resolution& r) { return ordered_json{{"width", r.width}, {"height", r.height}}; }
ordered_json to_json(const EnvVar& e) { return ordered_json{{"name", e.name}, {"value", e.value}}; }
// Majors 8 and 17 are written as "8", then "17"; sorted as text, "17" would come first.
ordered_json to_json(const std::map<std::uint32_t, std::string>& m) {
  ordered_json out = ordered_json::object();
  for (const auto& [major, java] : m) out[std::to_string(major)] = java;  // std::map: numeric order
  return out;
}
// The overloads for single values must stand above this template and the next: for elements such
// as std::string or bool, name lookup finds just those declared before it.
template <class T>
ordered_json to_json(const std::vector<T>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& item : list) out.push_back(to_json(item));
  return out;
}
template <class T>
ordered_json to_json(const std::optional<T>& v) {
  // An absent value is written as null and not left out, so the key stays in the output and the
  // user can see that the setting exists.
  return v ? to_json(*v) : ordered_json(nullptr);
}

// ---- text helpers ----

// Removes Unicode white space at both ends.
std::string trim(std::string_view text) { return std::string(trim_unicode(text)); }

bool blank(std::string_view text) { return trim(text).empty(); }

std::optional<std::string> trimmed_command(const std::optional<std::string>& command) {
  if (!command) return std::nullopt;
  std::string t = trim(*command);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

std::string_view name_of(KeepLauncherOpen v) { return kKeepNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(Theme v) { return kThemeNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(ApiEnv v) { return kApiEnvNames[static_cast<std::size_t>(v)]; }

std::uint32_t default_memory_mb(std::optional<std::uint64_t> total_mib) {
  if (!total_mib) return 4096;
  // 10000 MiB gives 2500, rounded down to 2048; 15900 gives 3975, rounded to 3584; 65536 gives
  // 16384, clamped to 6144. Both bounds are multiples of 512, so rounding after the clamp can't
  // leave the range.
  const std::uint64_t quarter = std::clamp<std::uint64_t>(*total_mib / 4, 2048, 6144);
  return static_cast<std::uint32_t>(quarter / 512 * 512);
}

Settings default_settings(std::optional<std::uint64_t> total_mib) {
  Settings s;
  s.default_memory_mb = default_memory_mb(total_mib);
  return s;
}

Settings default_settings() { return default_settings(system_memory_mb()); }

// The result is as read, without repairs: a download count of 0 passes here. Callers that need
// usable values run normalise_settings on it.
json::Read<Settings> read_settings(std::string_view text, const Settings& defaults) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(std::move(doc).error());
  return read_root(doc->root(), defaults);
}

json::Read<Settings> read_settings(std::string_view text) { return read_settings(text, default_settings()); }

json::Read<Settings> read_settings_value(const ordered_json& value, const Settings& defaults) {
  const auto doc = json::Document::from_json(value);
  return read_root(doc.root(), defaults);
}

ordered_json settings_to_json(const Settings& settings) {
  ordered_json out = ordered_json::object();
  visit_fields(settings, [&](std::string_view key, const auto& member) { out[std::string(key)] = to_json(member); });
  return out;
}

Result<std::string> write_settings(const Settings& settings) {
  return json::write_compact(settings_to_json(settings), kContext);
}

Result<std::string> write_settings_file(const Settings& settings) {
  return json::write_pretty(settings_to_json(settings), kContext);
}

std::vector<EnvVar> clean_env_vars(const std::vector<EnvVar>& vars) {
  std::vector<EnvVar> out;
  for (const EnvVar& var : vars) {
    std::string name = trim(var.name);
    // The '=' test applies to the name alone, as a value may contain one. The name is tested after
    // trimming; the value is kept with its spaces.
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
        var.value.find('\0') != std::string::npos) {
      continue;
    }
    // Names are compared trimmed and case-sensitively. " A"=1, "B"=2, "A"=3 gives A=3, B=2: the
    // later value moves into the earlier place.
    auto same = std::find_if(out.begin(), out.end(), [&](const EnvVar& e) { return e.name == name; });
    if (same != out.end()) {
      same->value = var.value;
    } else {
      out.push_back(EnvVar{std::move(name), var.value});
    }
  }
  return out;
}

// Running this twice gives the same record as running it once, so a record that was already
// repaired can go through it again.
Settings normalise_settings(Settings s) {
  s.default_memory_mb = std::max<std::uint32_t>(s.default_memory_mb, 512);
  s.concurrent_downloads = std::clamp<std::uint32_t>(s.concurrent_downloads, 1, 64);
  std::erase_if(s.java_overrides, [](const auto& entry) { return blank(entry.second); });
  // Blankness is all that is tested: a language with spaces around it is kept as it stands, unlike
  // the commands below.
  if (blank(s.language)) s.language = "system";
  if (s.default_resolution && (s.default_resolution->width == 0 || s.default_resolution->height == 0)) {
    s.default_resolution.reset();
  }
  s.pre_launch_command = trimmed_command(s.pre_launch_command);
  s.wrapper_command = trimmed_command(s.wrapper_command);
  s.post_exit_command = trimmed_command(s.post_exit_command);
  s.env = clean_env_vars(s.env);
  return s;
}

Status apply_settings_patch(Settings& settings, const json::Value& patch) {
  const auto members = patch.members();
  if (!members) return fail(CoreError::invalid_input("Settings must be an object."));
  // Starting from the full record keeps the settings the patch doesn't name. A named key is
  // replaced whole: a patch with one Java override drops the others, and null clears an optional
  // setting.
  ordered_json merged = settings_to_json(settings);
  // A key given twice keeps its last value.
  for (const json::Member m : *members)
    merged[std::string(m.key)] = m.value().to_json(json::Duplicates::LastWins).value_or(nullptr);
  auto read = read_settings_value(merged, settings);
  if (!read) return fail(CoreError::invalid_input(fmt::format("Invalid settings: {}.", read.error().text())));
  // The caller's record is assigned here, after the merged JSON has been read without error, so a
  // refused patch changes nothing.
  settings = normalise_settings(std::move(*read));
  return {};
}

Result<Settings> load_settings_file(const std::filesystem::path& root, const Settings& defaults) {
  const auto path = root / kFileName;
  auto bytes = read_file_if_present(path, kSettingsFileLimit);
  std::string damage;
  if (!bytes) {
    // Being over the size limit counts as damage, and the file is set aside below. Other read
    // errors go to the caller, so a file that merely couldn't be read isn't renamed.
    if (!is_over_limit(bytes.error())) return fail(std::move(bytes).error());
    damage = bytes.error().to_string();
  } else if (!*bytes) {
    return defaults;
  } else {
    auto read = read_settings(**bytes, defaults);
    if (read) return normalise_settings(std::move(*read));
    damage = read.error().text();
  }
  log::warn(kLogTarget, "{} is corrupt, using defaults: {}", path.string(), damage);
  // The defaults are returned only once the damaged file has been moved. If the move fails the
  // caller gets the error, as saving over the file later would destroy what is left of it.
  VARU_TRY(set_aside_damaged(path, kLogTarget));
  return defaults;
}

Result<Settings> load_settings_file(const std::filesystem::path& root) {
  return load_settings_file(root, default_settings());
}

Status save_settings_file(const std::filesystem::path& root, const Settings& settings) {
  // The text is complete before the file is touched, so a record that can't be written as JSON
  // leaves the old file in place. Nothing is repaired here; the record is saved as given.
  const std::string text = VARU_TRY(write_settings_file(settings));
  return write_atomic(root / kFileName, text);
}

}  // namespace varu::core

namespace varu::core::json {

// Both sides must be given, so a lone width is an error and not a height of 0. A zero that is
// given passes, and normalise_settings drops the resolution afterwards.
Read<Resolution> Reader<Resolution>::read(const Value& v) {
  Resolution r;
  VARU_TRY_VOID(read_record(v, {.name = "Resolution"}, {required("width", r.width), required("height", r.height)}));
  return r;
}

Read<EnvVar> Reader<EnvVar>::read(const Value& v) {
  EnvVar e;
  VARU_TRY_VOID(read_record(v, {.name = "EnvVar"}, {required("name", e.name), required("value", e.value)}));
  return e;
}

// Uses the same name arrays as name_of, so a name that was written reads back as the same
// enumerator.
Read<ApiEnv> Reader<ApiEnv>::read(const Value& v) { return read_enum<ApiEnv>(v, kApiEnvNames); }
Read<KeepLauncherOpen> Reader<KeepLauncherOpen>::read(const Value& v) {
  return read_enum<KeepLauncherOpen>(v, kKeepNames);
}
Read<Theme> Reader<Theme>::read(const Value& v) { return read_enum<Theme>(v, kThemeNames); }

}  // namespace varu::core::json
