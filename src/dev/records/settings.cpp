#include "dev/records/settings.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <system_error>

#include "core/json/record.h"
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

constexpr std::array<std::string_view, 14> kKeys = {
    "stewardServerJar", "stewardClientJar", "stewardClientDir", "stewardRepo",   "eulaAcceptedAt",
    "portBase",         "memoryFloorMb",    "mcpPort",          "leanClientMb",  "workspaces",
    "mcpToken",         "clientIdleMinutes", "workspaceSettings", "workspaceManifests",
};

template <class T>
json::ReadStatus read_into(const json::Value& v, T& out) {
  auto r = json::read_as<T>(v);
  if (!r) return json::fail(std::move(r).error());
  out = std::move(*r);
  return {};
}

// An object of strings; a key given twice is refused like a repeated field.
json::Read<std::map<std::string, std::string>> read_string_map(const json::Value& v) {
  auto members = v.members();
  if (!members) return json::fail(std::move(members).error());
  std::map<std::string, std::string> out;
  for (const json::Member m : *members) {
    std::string key(m.key);
    if (out.contains(key)) return json::fail(std::move(m.error(fmt::format("duplicate field `{}`", m.key)).in_member(m.key)));
    auto s = m.value().string();
    if (!s) return json::fail(std::move(s.error().in_member(m.key)));
    out.emplace(std::move(key), std::move(*s));
  }
  return out;
}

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

json::ReadStatus read_field(DevSettingsField field, const json::Value& v, DevSettings& s) {
  switch (field) {
    case DevSettingsField::StewardServerJar: return read_into(v, s.steward_server_jar);
    case DevSettingsField::StewardClientJar: return read_into(v, s.steward_client_jar);
    case DevSettingsField::StewardClientDir: return read_into(v, s.steward_client_dir);
    case DevSettingsField::StewardRepo: return read_into(v, s.steward_repo);
    case DevSettingsField::EulaAcceptedAt: return read_into(v, s.eula_accepted_at);
    case DevSettingsField::PortBase: return read_into(v, s.port_base);
    case DevSettingsField::MemoryFloorMb: return read_into(v, s.memory_floor_mb);
    case DevSettingsField::McpPort: return read_into(v, s.mcp_port);
    case DevSettingsField::LeanClientMb: return read_into(v, s.lean_client_mb);
    case DevSettingsField::Workspaces: return read_into(v, s.workspaces);
    case DevSettingsField::McpToken: return read_into(v, s.mcp_token);
    case DevSettingsField::ClientIdleMinutes: return read_into(v, s.client_idle_minutes);
    case DevSettingsField::WorkspaceSettings: {
      auto m = read_settings_map(v);
      if (!m) return json::fail(std::move(m).error());
      s.workspace_settings = std::move(*m);
      return {};
    }
    case DevSettingsField::WorkspaceManifests: {
      auto m = read_string_map(v);
      if (!m) return json::fail(std::move(m).error());
      s.workspace_manifests = std::move(*m);
      return {};
    }
    case DevSettingsField::Other: return {};
  }
  return {};
}

// Characters (code points) of a valid UTF-8 text, and whether any is white space.
struct TokenShape {
  std::size_t characters = 0;
  bool has_space = false;
};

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

DevSettingsField dev_settings_field(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (kKeys[i] == key) return static_cast<DevSettingsField>(i);
  return DevSettingsField::Other;
}

void dev_settings_workspace_settings(nlohmann::ordered_json& object, const DevSettings& settings) {
  nlohmann::ordered_json all = nlohmann::ordered_json::object();
  for (const auto& [workspace, values] : settings.workspace_settings) {
    nlohmann::ordered_json inner = nlohmann::ordered_json::object();
    for (const auto& [name, value] : values) inner[name] = value;
    all[workspace] = std::move(inner);
  }
  object["workspaceSettings"] = std::move(all);
}

void dev_settings_manifests(nlohmann::ordered_json& object, const DevSettings& settings) {
  nlohmann::ordered_json all = nlohmann::ordered_json::object();
  for (const auto& [folder, text] : settings.workspace_manifests) all[folder] = text;
  object["workspaceManifests"] = std::move(all);
}

nlohmann::ordered_json dev_settings_json(const DevSettings& s) {
  using json::Absent;
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  json::put(o, "stewardServerJar", s.steward_server_jar, Absent::Null);
  json::put(o, "stewardClientJar", s.steward_client_jar, Absent::Null);
  json::put(o, "stewardClientDir", s.steward_client_dir, Absent::Null);
  o["stewardRepo"] = s.steward_repo;
  json::put(o, "eulaAcceptedAt", s.eula_accepted_at, Absent::Null);
  o["portBase"] = s.port_base;
  o["memoryFloorMb"] = s.memory_floor_mb;
  json::put(o, "mcpPort", s.mcp_port, Absent::Null);
  o["leanClientMb"] = s.lean_client_mb;
  o["workspaces"] = s.workspaces;
  json::put(o, "mcpToken", s.mcp_token, Absent::Null);
  o["clientIdleMinutes"] = s.client_idle_minutes;
  dev_settings_workspace_settings(o, s);
  dev_settings_manifests(o, s);
  return o;
}

json::Read<DevSettings> read_dev_settings(const json::Value& value) {
  auto members = value.members("struct DevSettings");
  if (!members) return json::fail(std::move(members).error());
  DevSettings s;
  std::array<bool, kKeys.size()> seen{};
  for (const json::Member m : *members) {
    DevSettingsField field = dev_settings_field(m.key);
    if (field == DevSettingsField::Other) continue;
    auto index = static_cast<std::size_t>(field);
    if (seen[index]) return json::fail(std::move(m.error(fmt::format("duplicate field `{}`", m.key)).in_member(m.key)));
    seen[index] = true;
    if (auto r = read_field(field, m.value(), s); !r) return json::fail(std::move(r.error().in_member(m.key)));
  }
  return s;
}

fs::path dev_settings_path(const fs::path& dev_home) { return dev_home / "dev.json"; }
fs::path dev_settings_corrupt_path(const fs::path& dev_home) { return dev_home / "dev.json.corrupt"; }

core::Result<DevSettings> load_dev_settings(const fs::path& dev_home) {
  const fs::path path = dev_settings_path(dev_home);
  auto bytes = core::read_file_if_present(path);
  if (!bytes) return fail(std::move(bytes).error());
  if (!*bytes) return DevSettings{};
  return json::read_document(**bytes, path.string(), read_dev_settings);
}

core::Status write_dev_settings(const DevSettings& settings, const fs::path& dev_home) {
  auto text = json::write_pretty(dev_settings_json(settings), "dev.json");
  if (!text) return fail(std::move(text).error());
  return core::write_private_file(dev_settings_path(dev_home), *text);
}

core::Status apply_dev_settings_patch(DevSettings& settings, const json::Value& patch) {
  if (!patch.is_object()) return fail(CoreError::invalid_input("Dev settings must be an object."));
  nlohmann::ordered_json merged = dev_settings_json(settings);
  auto members = patch.members();
  for (const json::Member m : *members) {
    auto value = m.value().to_json(json::Duplicates::LastWins);
    if (!value) return fail(CoreError::invalid_input(fmt::format("Invalid dev settings: {}.", value.error().text())));
    merged[std::string(m.key)] = std::move(*value);
  }
  json::Document doc = json::Document::from_json(merged);
  auto next = json::located(read_dev_settings(doc.root()));
  if (!next) return fail(CoreError::invalid_input(fmt::format("Invalid dev settings: {}.", next.error().text())));

  if (next->mcp_token && next->mcp_token != settings.mcp_token) {
    TokenShape shape = token_shape(*next->mcp_token);
    if (shape.characters < 16 || shape.has_space)
      return fail(CoreError::invalid_input("The Dev MCP token needs 16 characters or more, without spaces."));
  }
  settings = std::move(*next);
  return {};
}

core::Status apply_dev_settings_patch(DevSettings& settings, const nlohmann::ordered_json& patch) {
  json::Document doc = json::Document::from_json(patch);
  return apply_dev_settings_patch(settings, doc.root());
}

std::optional<SettingsFileTime> dev_settings_modified_time(const fs::path& dev_home) {
  std::error_code ec;
  auto t = fs::last_write_time(dev_settings_path(dev_home), ec);
  if (ec) return std::nullopt;
  return t;
}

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
