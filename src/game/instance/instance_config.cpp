/*
 * Maps the instance record between its C++ types and the JSON of `instance.json`, and loads and
 * saves that file. Lists of rows describe each object once for both directions; `config_fields`
 * joins the smaller lists into the whole record. Loading goes from the file's text through
 * `parse_instance_config` into a default record that the rows fill in, and saving runs the same
 * rows over a const record before an atomic write. The source needs its own reader, because its
 * `kind` must be known before its other members can be decoded.
 */
#include "game/instance/instance_config.h"

#include <nlohmann/json.hpp>

#include <array>
#include <concepts>
#include <type_traits>

#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "game/instance/instance_rows.h"

namespace varu::game {

namespace json = core::json;
namespace rows = core::json::rows;
using nlohmann::ordered_json;

namespace {

// Listed in the order of the `LoadingScreen` values, since a name and its value are matched by
// position: "varu" is index 1, `LoadingScreen::Varu`.
constexpr std::array<std::string_view, 2> kLoadingScreenNames = {"neutral", "varu"};
// The positions are used in two places that must agree: the `kind_row` calls below, which write
// the tag, and the switch in `read_instance_source`, which picks the type. A new kind goes at the
// end and needs a case there.
constexpr std::array<std::string_view, 3> kSourceKinds = {"modrinth", "import", "varu-optimized"};

// An instance source's `kind`: read first on its own (it picks the variant),
// so the variant's own reading skips it; written first.
json::Row kind_row(std::string_view kind) {
  // The row keeps a view and not a copy, so the text must outlive it; the callers pass entries of
  // the static `kSourceKinds`.
  return rows::written("kind", [kind](ordered_json& o) { o["kind"] = kind; });
}

// Accepts both `T` and `const T`, so one row list can fill a source while reading and take a const
// one while writing.
template <class Self, class T>
concept Over = std::same_as<std::remove_const_t<Self>, T>;

template <Over<SourceModrinth> Self>
json::FieldsFor<Self> source_fields(Self& s) {
  return {kind_row(kSourceKinds[0]), rows::required("projectId", s.project_id),
          rows::required("versionId", s.version_id)};
}

template <Over<SourceImport> Self>
json::FieldsFor<Self> source_fields(Self& s) {
  return {kind_row(kSourceKinds[1]), rows::required("launcher", s.launcher)};
}

template <Over<SourceVaruOptimized> Self>
json::FieldsFor<Self> source_fields(Self& s) {
  return {kind_row(kSourceKinds[2]), rows::required("version", s.version)};
}

// Old records may hold an entry without `value`: it reads as empty.
template <class Self>
json::FieldsFor<Self> env_var_fields(Self& e) {
  return {rows::required("name", e.name), rows::field("value", e.value)};
}

template <class Member>
json::RowFor<Member> env_row(Member& env) {
  // An unset list and an empty one stay distinct: a null reads as unset and the writer then leaves
  // the key out, while an empty array reads as a set list with no entries.
  return rows::custom(
      "env", env,
      [](const json::Value& v, std::optional<std::vector<core::EnvVar>>& out) -> json::ReadStatus {
        out.reset();
        if (v.is_null()) return {};
        auto elements = VARU_TRY(v.array());
        std::vector<core::EnvVar> list;
        list.reserve(elements.size());
        for (const json::Value& el : elements) {
          core::EnvVar e;
          // Earlier entries were all pushed, so the list's size is the index of the failing one:
          // if the third entry is bad, the error names element 2.
          if (auto read = env_var_fields(e).read(el, {.name = "EnvVar"}); !read)
            return std::unexpected(std::move(read.error().in_element(list.size())));
          list.push_back(std::move(e));
        }
        // Assigned after the last entry has decoded, so a bad entry leaves the member unset and
        // not half filled.
        out = std::move(list);
        return {};
      },
      [](ordered_json& o, const std::optional<std::vector<core::EnvVar>>& list) {
        if (!list) return;
        o["env"] = json::json_array_of(*list, [](const core::EnvVar& e) { return env_var_fields(e).write(); });
      });
}

template <class Member>
json::RowFor<Member> resolution_row(Member& resolution) {
  return rows::custom(
      "resolution", resolution,
      [](const json::Value& v, std::optional<core::Resolution>& out) -> json::ReadStatus {
        out = VARU_TRY(json::read_as<std::optional<core::Resolution>>(v));
        return {};
      },
      [](ordered_json& o, const std::optional<core::Resolution>& r) {
        // Width and height are written together or not at all; an unset resolution adds no key.
        if (r) o["resolution"] = ordered_json{{"width", r->width}, {"height", r->height}};
      });
}

}  // namespace

template <json::Over<InstanceLoader> Self>
json::Description<Self> describe(Self& l) {
  // A loader object must state its `kind`, although the record itself may lack the whole `loader`
  // member.
  return {
      .rules = {.name = "InstanceLoader"},
      .fields = {rows::variant("kind", l.kind, kLoaderNames, rows::Need::Required), rows::field("version", l.version)}};
}

template <json::Over<InstanceSettings> Self>
json::Description<Self> describe(Self& s) {
  return {.rules = {.name = "InstanceSettings"},
          .fields = {
              rows::field("memoryMb", s.memory_mb),
              rows::field("javaPath", s.java_path),
              rows::field("jvmArgs", s.jvm_args),
              resolution_row(s.resolution),
              rows::field("fullscreen", s.fullscreen),
              rows::variant("loadingScreen", s.loading_screen, kLoadingScreenNames),
              rows::field("syncSettings", s.sync_settings),
              rows::field("preLaunchCommand", s.pre_launch_command),
              rows::field("wrapperCommand", s.wrapper_command),
              rows::field("postExitCommand", s.post_exit_command),
              env_row(s.env),
              rows::field("dedicatedGpu", s.dedicated_gpu),
              rows::field("gamemode", s.gamemode),
              rows::field("mangohud", s.mangohud),
              rows::field("checkPackUpdates", s.check_pack_updates),
          }};
}

template <json::Over<ImportedFrom> Self>
json::Description<Self> describe(Self& f) {
  return {.rules = {.name = "ImportedFrom"},
          .fields = {rows::required("kind", f.kind), rows::required("sourceRoot", f.source_root),
                     rows::required("sourceId", f.source_id), rows::required("folder", f.folder),
                     rows::required("importedAt", f.imported_at)}};
}

namespace {

// The name, game version, loader and icon.
template <class Self>
json::FieldsFor<Self> identity_fields(Self& c) {
  // Without a name or a game version the whole record fails to read; the loader and icon may be
  // missing.
  return {rows::required("name", c.name), rows::required("gameVersion", c.game_version), rows::field("loader", c.loader),
          rows::field("icon", c.icon)};
}

// The group, the source, and when the instance was made and played.
template <class Self>
json::FieldsFor<Self> history_fields(Self& c) {
  return {
      rows::field("group", c.group),
      rows::custom(
          "source", c.source,
          [](const json::Value& s, std::optional<InstanceSource>& out) -> json::ReadStatus {
            // A well-formed value that is no valid source reads as none.
            out.reset();
            if (s.is_null()) return {};
            // The error is dropped on purpose, so a source with an unknown `kind` doesn't make the
            // whole instance unreadable. Such a source is then unset, and saving the record writes
            // no `source` key.
            if (auto src = read_instance_source(s)) out = std::move(*src);
            return {};
          },
          [](ordered_json& o, const std::optional<InstanceSource>& source) {
            if (source) o["source"] = instance_source_json(*source);
          }),
      rows::field("createdAt", c.created_at),
      rows::field("lastPlayedAt", c.last_played_at),
      rows::field("lastServer", c.last_server),
      rows::field("playtimeSeconds", c.playtime_seconds),
  };
}

template <class Self>
json::FieldsFor<Self> config_fields(Self& c) {
  json::FieldsFor<Self> fields{rows::field("formatVersion", c.format_version)};
  // The order of these calls is the key order of the file: `formatVersion`, identity, history,
  // settings, then `importedFrom`. The identity and history lists are also handed out further
  // down, so a row added to one of them shows up there too.
  fields.then(identity_fields(c))
      .then(history_fields(c))
      .then(rows::field("settings", c.settings))
      .then(rows::field("importedFrom", c.imported_from));
  return fields;
}

}  // namespace

json::Read<InstanceLoader> read_instance_loader(const json::Value& v) { return json::read_as<InstanceLoader>(v); }

InstanceConfig new_instance_config(std::string name, std::string game_version, InstanceLoader loader) {
  InstanceConfig c;
  c.name = std::move(name);
  c.game_version = std::move(game_version);
  c.loader = std::move(loader);
  // Set here because a default record has an empty creation time; the source, the settings and the
  // play history stay unset.
  c.created_at = core::now_rfc3339();
  return c;
}

json::Read<InstanceSource> read_instance_source(const json::Value& v) {
  auto members = VARU_TRY(v.object("struct InstanceSource"));
  const json::Member* kind = nullptr;
  // Runs through all members and doesn't stop at the first match, since a second `kind` has to be
  // refused and not silently ignored.
  for (const json::Member& m : members) {
    if (m.key != "kind") continue;
    if (kind) return json::fail(m.error("duplicate field `kind`"));
    kind = &m;
  }
  if (!kind) return json::fail(v.error_at_end("missing field `kind`"));
  // Takes an empty source of the chosen type, fills it from the same object and returns it as the
  // variant. The positional form is off because the tag is looked up by its key, which an array
  // doesn't have.
  auto read = [&v]<class S>(S source) -> json::Read<InstanceSource> {
    VARU_TRY_VOID(source_fields(source).read(v, {.name = "InstanceSource", .positional = false}));
    return source;
  };
  // Gives the tag's index in `kSourceKinds`, and an unknown tag returns an error here. "import"
  // gives 1 and so a `SourceImport`; the default case is therefore reached by index 2 alone.
  const std::size_t tag = VARU_TRY(json::read_variant(kind->value(), kSourceKinds));
  switch (tag) {
    case 0: return read(SourceModrinth{});
    case 1: return read(SourceImport{});
    default: return read(SourceVaruOptimized{});
  }
}

core::Result<InstanceSource> read_instance_source(const ordered_json& v) {
  // Hands the value to the overload above, so a source that arrives as a JSON value obeys the same
  // rules as one inside the record.
  return json::read_value(v, "instance source", [](const json::Value& root) { return read_instance_source(root); });
}

json::Read<InstanceSettings> read_instance_settings(const json::Value& v) { return json::read_as<InstanceSettings>(v); }

core::Result<InstanceConfig> parse_instance_config(std::string_view text, std::string_view context) {
  return json::read_document(text, context, [](const json::Value& root) -> json::Read<InstanceConfig> {
    // Begins with the defaults, so optional members that the text lacks keep them, such as zero
    // playtime and a vanilla loader.
    InstanceConfig c;
    VARU_TRY_VOID(config_fields(c).read(root, {.name = "InstanceConfig"}));
    return c;
  });
}

ordered_json instance_loader_json(const InstanceLoader& loader) { return json::write_as(loader); }

ordered_json instance_source_json(const InstanceSource& source) {
  // The held type selects the matching `source_fields`, whose first row writes the `kind` that
  // reading needs to find the type again.
  return std::visit([](const auto& s) { return source_fields(s).write(); }, source);
}

ordered_json instance_settings_json(const InstanceSettings& settings) { return json::write_as(settings); }

ordered_json instance_config_json(const InstanceConfig& c) { return config_fields(c).write(); }

// These three lend parts of the record's row list to other writers, which then get the same keys
// in the same order as `instance.json`.
json::WriteFields instance_identity_rows(const InstanceConfig& config) { return identity_fields(config); }
json::WriteFields instance_history_rows(const InstanceConfig& config) { return history_fields(config); }
json::WriteRow instance_settings_row(const InstanceConfig& config) { return rows::field("settings", config.settings); }

core::Result<std::string> write_instance_config(const InstanceConfig& config) {
  return json::write_pretty(instance_config_json(config), "instance");
}

std::filesystem::path instance_json_path(const core::Paths& paths, std::string_view id) {
  return paths.instance_dir(id) / "instance.json";
}

std::filesystem::path instance_game_dir(const core::Paths& paths, std::string_view id) {
  // Resolves the id to its folder and leaves the rest to the path overload, so the folder name is
  // joined in one place.
  return instance_game_dir(paths.instance_dir(id));
}

std::filesystem::path instance_varu_dir(const core::Paths& paths, std::string_view id) {
  return instance_varu_dir(paths.instance_dir(id));
}

std::filesystem::path instance_game_dir(const std::filesystem::path& instance_dir) {
  return instance_dir / kInstanceGameFolder;
}

std::filesystem::path instance_varu_dir(const std::filesystem::path& instance_dir) {
  return instance_dir / kInstanceRecordsFolder;
}

core::CoreError instance_not_found(std::string_view id) {
  return core::CoreError::area("instance_not_found", "This instance doesn't exist any more.", {}, std::string(id));
}

core::Result<InstanceConfig> read_config(const core::Paths& paths, std::string_view id) {
  const auto path = instance_json_path(paths, id);
  auto text = core::read_whole_file(path);
  if (!text) {
    // A missing file means the instance is gone and gets its own error with the id; other
    // failures, such as denied access, pass through unchanged so they aren't mistaken for a
    // deleted instance.
    if (core::is_not_found(text.error())) return core::fail(instance_not_found(id));
    return core::fail(std::move(text).error());
  }
  return parse_instance_config(*text, path.string());
}

core::Status write_config_blocking(const core::Paths& paths, std::string_view id, const InstanceConfig& config) {
  // The text is complete before the file is touched: a record that can't be written as JSON
  // returns its error here and `instance.json` keeps its old content.
  auto bytes = VARU_TRY(write_instance_config(config));
  return core::write_atomic(instance_json_path(paths, id), bytes);
}

core::Status write_config(const core::Paths& paths, std::string_view id, const InstanceConfig& config) {
  return write_config_blocking(paths, id, config);
}

}  // namespace varu::game
