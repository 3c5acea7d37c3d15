/*
 * Reads and writes the sync configuration as JSON and answers which instances the sync reaches.
 * One table of fields serves both directions, so reading and writing share their member names.
 * When no file exists, the defaults depend on a scan of the instances folder, made anew on each
 * read until a configuration has been written.
 */
#include "game/sync/sync_config.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"
#include "game/instance/instance_config.h"
#include "game/sync/sync_fields.h"

namespace varu::game::sync {

namespace fs = std::filesystem;
namespace json = core::json;
namespace rows = core::json::rows;

namespace {

// A record tagged by `kind`: the tag may stand anywhere among the members,
// and each variant requires all of its own.
json::ReadStatus read_source(const json::Value& v, std::optional<SyncSource>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  std::optional<std::string> kind, instance_id, name, at;
  // `kind` may come last, so the members are first read as optional ones and checked against the
  // kind afterwards. `kind` itself is required, which is what allows the dereference below.
  VARU_TRY_VOID(json::read_record(v, {.name = "SyncSource"},
                                  {json::required("kind", kind), json::field("instanceId", instance_id),
                                   json::field("name", name), json::field("at", at)}));
  const bool instance = *kind == "instance";
  if (!instance && *kind != "empty")
    return json::fail({.message = fmt::format("unknown variant `{}`, expected `empty` or `instance`", *kind)});
  if (instance && !instance_id) return json::fail({.message = "missing field `instanceId`"});
  if (instance && !name) return json::fail({.message = "missing field `name`"});
  if (!at) return json::fail({.message = "missing field `at`"});
  SyncSource s{.kind = *kind, .at = *at};
  if (instance) {
    s.instance_id = *instance_id;
    s.name = *name;
  }
  // Assigned only after every check has passed, so a failed read leaves the caller's value as it
  // was.
  out = std::move(s);
  return {};
}

// A template so that the same rows bind to a mutable configuration for reading and to a const one
// for writing. The order of the rows is the order in the written file.
template <class Self>
json::FieldsFor<Self> config_fields(Self& c) {
  return {
      rows::required("enabled", c.enabled),
      rows::field("decided", c.decided),
      sync_categories_row(c.categories),
      sync_groups_row(c.groups),
      rows::custom("source", c.source, read_source,
                   [](nlohmann::ordered_json& o, const std::optional<SyncSource>& source) {
                     // Without a source the member is left out instead of being written as null;
                     // the reader accepts both.
                     if (source) o["source"] = sync_source_json(*source);
                   }),
  };
}

json::Read<SyncConfig> read_config_value(const json::Value& v) {
  SyncConfig c;
  VARU_TRY_VOID(config_fields(c).read(v, {.name = "SyncConfig"}));
  return c;
}

// True when the data folder holds no ordinary instance: every folder of
// `instances` is hidden, unreadable, a test-client instance or in the group
// "Dev" (a folder that can't be listed counts as empty).
bool fresh_install(const core::Paths& paths) {
  for (const fs::directory_entry& entry : core::list_folder(paths.instances_dir()).entries) {
    const std::string name = core::utf8_lossy(entry.path().filename().native());
    if (name.starts_with('.')) continue;
    auto config = read_config(paths, name);
    // A folder whose configuration can't be read doesn't count as an instance of the player's, so
    // leftovers don't turn sync off.
    if (!config) continue;
    if (name.starts_with("dev-clients-")) continue;
    if (config->group == "Dev") continue;
    // One ordinary instance settles the answer, so the scan stops here.
    return false;
  }
  return true;
}

}  // namespace

nlohmann::ordered_json sync_source_json(const SyncSource& source) {
  nlohmann::ordered_json s;
  s["kind"] = source.kind;
  if (source.kind == "instance") {
    s["instanceId"] = source.instance_id;
    s["name"] = source.name;
  }
  s["at"] = source.at;
  return s;
}

fs::path sync_config_path(const core::Paths& paths) { return paths.root / "sync" / "config.json"; }

core::Result<SyncConfig> read_sync_config(const core::Paths& paths) {
  const fs::path path = sync_config_path(paths);
  auto text = VARU_TRY(core::read_file_if_present(path));
  if (!text) {
    SyncConfig fresh;
    // Both flags get the same answer: with only "dev-clients-1" present they are true, and with an
    // added "mine" outside the group "Dev" they are false, which leaves the choice open.
    fresh.enabled = fresh.decided = fresh_install(paths);
    return fresh;
  }
  return json::read_document(*text, core::utf8_lossy(path.native()), read_config_value);
}

core::Status write_sync_config(const core::Paths& paths, const SyncConfig& c) {
  const nlohmann::ordered_json o = config_fields(c).write();
  const fs::path path = sync_config_path(paths);
  std::error_code ec;
  // The `sync` folder may not exist before the first write; one that is already there is no error.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return core::fail(core::CoreError::io(path.parent_path(), ec));
  return core::write_atomic(path, o.dump(2));
}

bool takes_part_in_sync(const SyncConfig& config, std::string_view id, const InstanceConfig& instance) {
  // `group` is optional, and an absent group compares unequal to "Dev", so an instance without a
  // group passes.
  return config.enabled && instance.settings.sync_settings.value_or(false) && !id.starts_with("dev-clients-") &&
         instance.group != "Dev";
}

core::Status ensure_config(const core::Paths& paths) {
  struct stat st {};
  // Only the file's type is looked at, not its content, so a damaged configuration is kept. `stat`
  // follows links, so a link to a regular file counts as one.
  if (::stat(sync_config_path(paths).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return {};
  auto config = VARU_TRY(read_sync_config(paths));
  return write_sync_config(paths, config);
}

}  // namespace varu::game::sync
