#include "game/instance/instance_config.h"

#include <nlohmann/json.hpp>

#include <array>

#include "core/json/enums.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/util/fs.h"
#include "core/util/time.h"

namespace varu::game {

namespace json = core::json;
using nlohmann::ordered_json;

namespace {

constexpr std::array<std::string_view, 2> kLoadingScreenNames = {"neutral", "varu"};
constexpr std::array<std::string_view, 3> kSourceKinds = {"modrinth", "import", "varu-optimized"};

json::Read<InstanceLoader> read_loader(const json::Value& v) {
  InstanceLoader l;
  VARU_TRY_VOID(json::read_record(v, {.name = "InstanceLoader"},
                                  {json::enum_field("kind", l.kind, kLoaderNames, true),
                                   json::field("version", l.version)}));
  return l;
}

// Old records may hold an entry without `value`: it reads as empty.
json::Read<core::EnvVar> read_env_var(const json::Value& v) {
  core::EnvVar e;
  VARU_TRY_VOID(json::read_record(v, {.name = "EnvVar"}, {json::required("name", e.name), json::field("value", e.value)}));
  return e;
}

json::Read<std::vector<core::EnvVar>> read_env_list(const json::Value& v) {
  auto elements = VARU_TRY(v.array());
  std::vector<core::EnvVar> out;
  out.reserve(elements.size());
  for (const json::Value& el : elements) {
    auto e = read_env_var(el);
    if (!e) return std::unexpected(std::move(e.error().in_element(out.size())));
    out.push_back(std::move(*e));
  }
  return out;
}

json::Read<ImportedFrom> read_imported_from(const json::Value& v) {
  ImportedFrom f;
  VARU_TRY_VOID(json::read_record(v, {.name = "ImportedFrom"},
                                  {json::required("kind", f.kind), json::required("sourceRoot", f.sourceRoot),
                                   json::required("sourceId", f.sourceId), json::required("folder", f.folder),
                                   json::required("importedAt", f.importedAt)}));
  return f;
}

json::ReadStatus read_config_value(const json::Value& v, InstanceConfig& c) {
  return json::read_record(
      v, {.name = "InstanceConfig"},
      {
          json::field("formatVersion", c.formatVersion),
          json::required("name", c.name),
          json::required("gameVersion", c.gameVersion),
          json::custom("loader",
                       [&](const json::Value& l) -> json::ReadStatus {
                         c.loader = VARU_TRY(read_loader(l));
                         return {};
                       }),
          json::field("icon", c.icon),
          json::field("group", c.group),
          json::custom("source",
                       [&](const json::Value& s) -> json::ReadStatus {
                         // A well-formed value that is no valid source reads as none.
                         c.source.reset();
                         if (s.is_null()) return {};
                         if (auto src = read_instance_source(s)) c.source = std::move(*src);
                         return {};
                       }),
          json::field("createdAt", c.createdAt),
          json::field("lastPlayedAt", c.lastPlayedAt),
          json::field("lastServer", c.lastServer),
          json::field("playtimeSeconds", c.playtimeSeconds),
          json::custom("settings",
                       [&](const json::Value& s) -> json::ReadStatus {
                         c.settings = VARU_TRY(read_instance_settings(s));
                         return {};
                       }),
          json::custom("importedFrom",
                       [&](const json::Value& f) -> json::ReadStatus {
                         if (f.is_null()) {
                           c.importedFrom.reset();
                           return {};
                         }
                         c.importedFrom = VARU_TRY(read_imported_from(f));
                         return {};
                       }),
      });
}

std::string_view loading_screen_name(LoadingScreen screen) {
  return kLoadingScreenNames[static_cast<std::size_t>(screen)];
}

}  // namespace

json::Read<InstanceLoader> read_instance_loader(const json::Value& v) { return read_loader(v); }

InstanceConfig new_instance_config(std::string name, std::string game_version, InstanceLoader loader) {
  InstanceConfig c;
  c.name = std::move(name);
  c.gameVersion = std::move(game_version);
  c.loader = std::move(loader);
  c.createdAt = core::now_rfc3339();
  return c;
}

json::Read<InstanceSource> read_instance_source(const json::Value& v) {
  auto members = VARU_TRY(v.object("struct InstanceSource"));
  const json::Member* kind = nullptr;
  for (const json::Member& m : members) {
    if (m.key != "kind") continue;
    if (kind) return json::fail(m.error("duplicate field `kind`"));
    kind = &m;
  }
  if (!kind) return json::fail(v.error_at_end("missing field `kind`"));
  auto tag = VARU_TRY(json::read_variant(kind->value(), kSourceKinds));
  switch (tag) {
    case 0: {
      SourceModrinth s;
      VARU_TRY_VOID(json::read_record(v, {.name = "InstanceSource", .positional = false},
                                      {json::required("projectId", s.projectId), json::required("versionId", s.versionId)}));
      return s;
    }
    case 1: {
      SourceImport s;
      VARU_TRY_VOID(json::read_record(v, {.name = "InstanceSource", .positional = false},
                                      {json::required("launcher", s.launcher)}));
      return s;
    }
    default: {
      SourceVaruOptimized s;
      VARU_TRY_VOID(json::read_record(v, {.name = "InstanceSource", .positional = false},
                                      {json::required("version", s.version)}));
      return s;
    }
  }
}

core::Result<InstanceSource> read_instance_source(const ordered_json& v) {
  return json::read_value(v, "instance source", [](const json::Value& root) { return read_instance_source(root); });
}

json::Read<InstanceSettings> read_instance_settings(const json::Value& v) {
  InstanceSettings s;
  VARU_TRY_VOID(json::read_record(
      v, {.name = "InstanceSettings"},
      {
          json::field("memoryMb", s.memoryMb),
          json::field("javaPath", s.javaPath),
          json::field("jvmArgs", s.jvmArgs),
          json::field("resolution", s.resolution),
          json::field("fullscreen", s.fullscreen),
          json::custom("loadingScreen",
                       [&](const json::Value& l) -> json::ReadStatus {
                         if (l.is_null()) {
                           s.loadingScreen.reset();
                           return {};
                         }
                         s.loadingScreen = static_cast<LoadingScreen>(VARU_TRY(json::read_variant(l, kLoadingScreenNames)));
                         return {};
                       }),
          json::field("syncSettings", s.syncSettings),
          json::field("preLaunchCommand", s.preLaunchCommand),
          json::field("wrapperCommand", s.wrapperCommand),
          json::field("postExitCommand", s.postExitCommand),
          json::custom("env",
                       [&](const json::Value& e) -> json::ReadStatus {
                         if (e.is_null()) {
                           s.env.reset();
                           return {};
                         }
                         s.env = VARU_TRY(read_env_list(e));
                         return {};
                       }),
          json::field("dedicatedGpu", s.dedicatedGpu),
          json::field("gamemode", s.gamemode),
          json::field("mangohud", s.mangohud),
          json::field("checkPackUpdates", s.checkPackUpdates),
      }));
  return s;
}

core::Result<InstanceConfig> parse_instance_config(std::string_view text, std::string_view context) {
  return json::read_document(text, context, [](const json::Value& root) -> json::Read<InstanceConfig> {
    InstanceConfig c;
    VARU_TRY_VOID(read_config_value(root, c));
    return c;
  });
}

ordered_json instance_loader_json(const InstanceLoader& loader) {
  ordered_json o = ordered_json::object();
  o["kind"] = std::string(loader_name(loader.kind));
  json::put(o, "version", loader.version, json::Absent::Omit);
  return o;
}

ordered_json instance_source_json(const InstanceSource& source) {
  ordered_json o = ordered_json::object();
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, SourceModrinth>) {
          o["kind"] = "modrinth";
          o["projectId"] = s.projectId;
          o["versionId"] = s.versionId;
        } else if constexpr (std::is_same_v<T, SourceImport>) {
          o["kind"] = "import";
          o["launcher"] = s.launcher;
        } else {
          o["kind"] = "varu-optimized";
          o["version"] = s.version;
        }
      },
      source);
  return o;
}

ordered_json instance_settings_json(const InstanceSettings& s) {
  ordered_json o = ordered_json::object();
  const auto omit = json::Absent::Omit;
  json::put(o, "memoryMb", s.memoryMb, omit);
  json::put(o, "javaPath", s.javaPath, omit);
  json::put(o, "jvmArgs", s.jvmArgs, omit);
  if (s.resolution) o["resolution"] = ordered_json{{"width", s.resolution->width}, {"height", s.resolution->height}};
  json::put(o, "fullscreen", s.fullscreen, omit);
  if (s.loadingScreen) o["loadingScreen"] = std::string(loading_screen_name(*s.loadingScreen));
  json::put(o, "syncSettings", s.syncSettings, omit);
  json::put(o, "preLaunchCommand", s.preLaunchCommand, omit);
  json::put(o, "wrapperCommand", s.wrapperCommand, omit);
  json::put(o, "postExitCommand", s.postExitCommand, omit);
  if (s.env) {
    ordered_json list = ordered_json::array();
    for (const core::EnvVar& e : *s.env) list.push_back(ordered_json{{"name", e.name}, {"value", e.value}});
    o["env"] = std::move(list);
  }
  json::put(o, "dedicatedGpu", s.dedicatedGpu, omit);
  json::put(o, "gamemode", s.gamemode, omit);
  json::put(o, "mangohud", s.mangohud, omit);
  json::put(o, "checkPackUpdates", s.checkPackUpdates, omit);
  return o;
}

ordered_json instance_config_json(const InstanceConfig& c) {
  const auto omit = json::Absent::Omit;
  ordered_json o = ordered_json::object();
  o["formatVersion"] = c.formatVersion;
  o["name"] = c.name;
  o["gameVersion"] = c.gameVersion;
  o["loader"] = instance_loader_json(c.loader);
  json::put(o, "icon", c.icon, omit);
  json::put(o, "group", c.group, omit);
  if (c.source) o["source"] = instance_source_json(*c.source);
  o["createdAt"] = c.createdAt;
  json::put(o, "lastPlayedAt", c.lastPlayedAt, omit);
  json::put(o, "lastServer", c.lastServer, omit);
  o["playtimeSeconds"] = c.playtimeSeconds;
  o["settings"] = instance_settings_json(c.settings);
  if (c.importedFrom) {
    const ImportedFrom& f = *c.importedFrom;
    o["importedFrom"] = ordered_json{{"kind", f.kind},
                                     {"sourceRoot", f.sourceRoot},
                                     {"sourceId", f.sourceId},
                                     {"folder", f.folder},
                                     {"importedAt", f.importedAt}};
  }
  return o;
}

core::Result<std::string> write_instance_config(const InstanceConfig& config) {
  return json::write_pretty(instance_config_json(config), "instance");
}

std::filesystem::path instance_json_path(const core::Paths& paths, std::string_view id) {
  return paths.instance_dir(id) / "instance.json";
}

std::filesystem::path instance_game_dir(const core::Paths& paths, std::string_view id) {
  return instance_game_dir(paths.instance_dir(id));
}

std::filesystem::path instance_varu_dir(const core::Paths& paths, std::string_view id) {
  return instance_varu_dir(paths.instance_dir(id));
}

std::filesystem::path instance_game_dir(const std::filesystem::path& instance_dir) {
  return instance_dir / "minecraft";
}

std::filesystem::path instance_varu_dir(const std::filesystem::path& instance_dir) { return instance_dir / ".varu"; }

core::CoreError instance_not_found(std::string_view id) {
  return core::CoreError::area("instance_not_found", "This instance doesn't exist any more.", {}, std::string(id));
}

core::Result<InstanceConfig> read_config(const core::Paths& paths, std::string_view id) {
  const auto path = instance_json_path(paths, id);
  auto text = core::read_whole_file(path);
  if (!text) {
    if (core::is_not_found(text.error())) return core::fail(instance_not_found(id));
    return core::fail(std::move(text).error());
  }
  return parse_instance_config(*text, path.string());
}

core::Status write_config_blocking(const core::Paths& paths, std::string_view id, const InstanceConfig& config) {
  auto bytes = VARU_TRY(write_instance_config(config));
  return core::write_atomic(instance_json_path(paths, id), bytes);
}

core::Status write_config(const core::Paths& paths, std::string_view id, const InstanceConfig& config) {
  return write_config_blocking(paths, id, config);
}

}  // namespace varu::game
