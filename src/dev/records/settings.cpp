/*
 * Reads, writes and patches the settings kept in dev.json. One table of fields,
 * dev_settings_fields, drives both reading and writing, so a field added there is handled in both
 * directions. A patch is laid over the JSON of the current settings and read back through the same
 * reader as the file, so both meet the same field rules. The caller owns the DevSettings: a patch
 * changes it in memory only, and write_dev_settings must follow to save it.
 */
#include "dev/records/settings.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <system_error>

#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace fs = std::filesystem;
namespace json = core::json;
using core::CoreError;
using core::fail;

namespace {

constexpr std::string_view kTarget = "varu_dev::settings";

// An object of strings; a key given twice is refused like a repeated field.
json::Read<std::map<std::string, std::string>> read_string_map(const json::Value& v) {
  auto members = v.members();
  if (!members) return json::fail(std::move(members).error());
  std::map<std::string, std::string> out;
  for (const json::Member m : *members) {
    std::string key(m.key);
    // Tested before the value is read, so {"a":"1","a":"2"} fails on the second `a` instead of
    // silently keeping one of the two.
    if (out.contains(key)) return json::fail(std::move(m.error(fmt::format("duplicate field `{}`", m.key)).in_member(m.key)));
    auto s = m.value().string();
    if (!s) return json::fail(std::move(s.error().in_member(m.key)));
    out.emplace(std::move(key), std::move(*s));
  }
  return out;
}

// Maps a workspace to its named strings. One value that isn't a string, as in {"w":{"k":5}}, fails
// the whole read; the error gets the inner key first, then the workspace around it.
json::Read<std::map<std::string, std::map<std::string, std::string>>> read_settings_map(const json::Value& v) {
  auto members = v.members();
  if (!members) return json::fail(std::move(members).error());
  std::map<std::string, std::map<std::string, std::string>> out;
  for (const json::Member m : *members) {
    std::string key(m.key);
    if (out.contains(key)) return json::fail(std::move(m.error(fmt::format("duplicate field `{}`", m.key)).in_member(m.key)));
    auto inner = read_string_map(m.value());
    if (!inner) return json::fail(std::move(inner.error().in_member(m.key)));
    out.emplace(std::move(key), std::move(*inner));
  }
  return out;
}

// The two maps' keys: their writers are also called on their own.
constexpr std::string_view kWorkspaceSettingsKey = "workspaceSettings";
constexpr std::string_view kManifestsKey = "workspaceManifests";

// A map field read by `read` into `member`, written by `write`.
template <class Map, class ReadMap>
json::RowFor<Map> map_row(std::string_view key, Map& member, ReadMap read,
                          std::function<void(nlohmann::ordered_json&)> write) {
  // Reading assigns the member only once the whole map has been read. Writing ignores the member
  // it is handed and calls `write`, which carries its own reference to the settings.
  return json::rows::custom(
      key, member,
      [read](const json::Value& v, auto& out) -> json::ReadStatus {
        auto m = read(v);
        if (!m) return json::fail(std::move(m).error());
        out = std::move(*m);
        return {};
      },
      [write = std::move(write)](nlohmann::ordered_json& o, const auto&) { write(o); });
}

// The file's fields in its key order; absent optional values are written as null.
template <class Self>
json::FieldsFor<Self> dev_settings_fields(Self& s) {
  namespace rows = json::rows;
  using json::Absent;
  // The rows refer to `s` and the two lambdas capture it by reference, so the table must be used
  // while `s` is alive. Both callers use it up within one statement. Self is const when writing
  // and mutable when reading.
  return {
      rows::field("stewardServerJar", s.steward_server_jar, Absent::Null),
      rows::field("stewardClientJar", s.steward_client_jar, Absent::Null),
      rows::field("stewardClientDir", s.steward_client_dir, Absent::Null),
      rows::field("stewardRepo", s.steward_repo),
      rows::field("eulaAcceptedAt", s.eula_accepted_at, Absent::Null),
      rows::field("portBase", s.port_base),
      rows::field("memoryFloorMb", s.memory_floor_mb),
      rows::field("mcpPort", s.mcp_port, Absent::Null),
      rows::field("leanClientMb", s.lean_client_mb),
      rows::field("workspaces", s.workspaces),
      rows::field("mcpToken", s.mcp_token, Absent::Null),
      rows::field("clientIdleMinutes", s.client_idle_minutes),
      map_row(kWorkspaceSettingsKey, s.workspace_settings, read_settings_map,
              [&s](nlohmann::ordered_json& o) { dev_settings_workspace_settings(o, s); }),
      map_row(kManifestsKey, s.workspace_manifests, read_string_map,
              [&s](nlohmann::ordered_json& o) { dev_settings_manifests(o, s); }),
  };
}

// Any other key is skipped; anything but an object is an invalid type.
constexpr json::RecordRules kRules{.name = "DevSettings", .positional = false};

// Characters (code points) of a valid UTF-8 text, and whether any is white space.
struct TokenShape {
  std::size_t characters = 0;
  bool has_space = false;
};

// Counts code points, not bytes, so "é" is one character although it takes two bytes. A step that
// doesn't decode still counts as one and is never taken for a space.
TokenShape token_shape(std::string_view token) {
  TokenShape shape;
  for (std::size_t at = 0; at < token.size();) {
    core::Utf8Step step = core::utf8_decode_at(token, at);
    if (step.ok && core::unicode_space(step.code_point)) shape.has_space = true;
    ++shape.characters;
    at += step.length;
  }
  return shape;
}

}  // namespace

// Starts from an explicit object, so settings without workspaces are written as {} and not as
// null, which is what a default-constructed JSON value would give. Any value already under the key
// is replaced.
void dev_settings_workspace_settings(nlohmann::ordered_json& object, const DevSettings& settings) {
  nlohmann::ordered_json all = nlohmann::ordered_json::object();
  for (const auto& [workspace, values] : settings.workspace_settings) {
    nlohmann::ordered_json inner = nlohmann::ordered_json::object();
    for (const auto& [name, value] : values) inner[name] = value;
    all[workspace] = std::move(inner);
  }
  object[std::string(kWorkspaceSettingsKey)] = std::move(all);
}

void dev_settings_manifests(nlohmann::ordered_json& object, const DevSettings& settings) {
  nlohmann::ordered_json all = nlohmann::ordered_json::object();
  for (const auto& [folder, text] : settings.workspace_manifests) all[folder] = text;
  object[std::string(kManifestsKey)] = std::move(all);
}

nlohmann::ordered_json dev_settings_json(const DevSettings& settings) {
  return dev_settings_fields(settings).write();
}

// Fills a fresh DevSettings, so a failed read hands back an error and never a half-filled record.
json::Read<DevSettings> read_dev_settings(const json::Value& value) {
  DevSettings s;
  VARU_TRY_VOID(dev_settings_fields(s).read(value, kRules));
  return s;
}

fs::path dev_settings_path(const fs::path& dev_home) { return dev_home / "dev.json"; }
fs::path dev_settings_corrupt_path(const fs::path& dev_home) { return dev_home / "dev.json.corrupt"; }

// A missing file gives the defaults, while one that exists but can't be read or parsed is an
// error. Callers can thus tell a first run from a damaged file.
core::Result<DevSettings> load_dev_settings(const fs::path& dev_home) {
  const fs::path path = dev_settings_path(dev_home);
  auto bytes = core::read_file_if_present(path);
  if (!bytes) return fail(std::move(bytes).error());
  if (!*bytes) return DevSettings{};
  return json::read_document(**bytes, path.string(), read_dev_settings);
}

// The text is complete before the file is touched, so settings that can't be serialized leave the
// existing dev.json as it was.
core::Status write_dev_settings(const DevSettings& settings, const fs::path& dev_home) {
  auto text = json::write_pretty(dev_settings_json(settings), "dev.json");
  if (!text) return fail(std::move(text).error());
  return core::write_private_file(dev_settings_path(dev_home), *text);
}

// Merges at the top level only: a key in the patch replaces that field's whole value. A patch of
// {"workspaceSettings":{"a":{}}} therefore drops the settings of every other workspace. On any
// failure `settings` is left unchanged.
core::Status apply_dev_settings_patch(DevSettings& settings, const json::Value& patch) {
  if (!patch.is_object()) return fail(CoreError::invalid_input("Dev settings must be an object."));
  nlohmann::ordered_json merged = dev_settings_json(settings);
  auto members = patch.members();
  // Dereferenced without a check because is_object has already held. A key given twice is no error
  // here: with {"portBase":1,"portBase":2} the later assignment wins, and the reader below sees
  // only 2.
  for (const json::Member m : *members) {
    auto value = m.value().to_json(json::Duplicates::LastWins);
    if (!value) return fail(CoreError::invalid_input(fmt::format("Invalid dev settings: {}.", value.error().text())));
    merged[std::string(m.key)] = std::move(*value);
  }
  json::Document doc = json::Document::from_json(merged);
  // Reads the merged whole, not just the patch, into a separate value, so a wrong type in one
  // field refuses the patch before anything is applied.
  auto next = json::located(read_dev_settings(doc.root()));
  if (!next) return fail(CoreError::invalid_input(fmt::format("Invalid dev settings: {}.", next.error().text())));

  // Only a token that differs from the current one is checked. A shorter token already in the file
  // thus doesn't block a patch to another field, and removing the token needs no check.
  if (next->mcp_token && next->mcp_token != settings.mcp_token) {
    TokenShape shape = token_shape(*next->mcp_token);
    // Eight "é" fill 16 bytes but count as 8 characters, so they are refused.
    if (shape.characters < 16 || shape.has_space)
      return fail(CoreError::invalid_input("The Dev MCP token needs 16 characters or more, without spaces."));
  }
  settings = std::move(*next);
  return {};
}

// Wraps JSON built in code as a document, so it goes through the same object test, merge and token
// check as parsed input.
core::Status apply_dev_settings_patch(DevSettings& settings, const nlohmann::ordered_json& patch) {
  json::Document doc = json::Document::from_json(patch);
  return apply_dev_settings_patch(settings, doc.root());
}

// Uses the error_code overload, so nothing is thrown for a missing file. Any other failure to get
// the time also gives none, so none doesn't prove that the file is absent.
std::optional<SettingsFileTime> dev_settings_modified_time(const fs::path& dev_home) {
  std::error_code ec;
  auto t = fs::last_write_time(dev_settings_path(dev_home), ec);
  if (ec) return std::nullopt;
  return t;
}

// Copies the raw bytes without parsing them and leaves dev.json in place. The copy has one fixed
// name, so only the latest damaged file is kept. The warning is logged only after the copy has
// been written.
core::Status keep_damaged_dev_settings(const fs::path& dev_home) {
  const fs::path from = dev_settings_path(dev_home);
  const fs::path to = dev_settings_corrupt_path(dev_home);
  auto bytes = core::read_file_if_present(from);
  if (!bytes) return fail(std::move(bytes).error());
  if (!*bytes) return {};  // gone meanwhile: nothing to keep
  VARU_TRY_VOID(core::write_private_file(to, **bytes));
  core::log::warn(kTarget, "the damaged dev.json was kept as {}", to.string());
  return {};
}

}  // namespace varu::dev
