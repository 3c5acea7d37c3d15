/*
 * Maps an imported record onto a new InstanceConfig field by field. The version is settled first,
 * because having none is the only failure. After that, values that can't be used, such as blank
 * texts, too little memory or half a window size, are passed over without an error and leave their
 * setting unset. The result is returned, not stored.
 */
#include "content/import/config.h"

#include <string>
#include <utility>

#include "content/import/reader_rules.h"
#include "core/util/blank.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace {

// The bound is inclusive: 512 is kept, 256 is dropped.
constexpr std::uint32_t kLeastMemoryMb = 512;

// Turns a blank command into none, so that an empty hook isn't carried over; "  echo hi  " becomes
// "echo hi".
std::optional<std::string> trimmed_command(const std::optional<std::string>& command) {
  if (!command || core::is_unicode_blank(*command)) return std::nullopt;
  return std::string(core::trim_unicode(*command));
}

}  // namespace

core::Result<game::InstanceConfig> import_instance_config(const ImportedInstance& r,
                                                          const std::optional<game::Latest>& latest) {
  std::optional<std::string> version = r.game_version;
  // A fixed version wins over a followed channel; a record that only follows one fails below when
  // `latest` is absent.
  if (!version && r.follows_latest && latest)
    version = *r.follows_latest == FollowsLatest::Release ? latest->release : latest->snapshot;
  if (!version)
    return std::unexpected(core::CoreError::area("import_no_version", r.name + " has no Minecraft version to import.",
                                                 {{"name", r.name}}));

  game::InstanceConfig c;
  c.format_version = 1;
  c.name = r.name;
  c.game_version = std::move(*version);
  if (r.loader) c.loader = game::InstanceLoader{.kind = r.loader->loader, .version = r.loader->version};
  // Only tested for blankness, not trimmed: "  My group  " keeps its spaces.
  if (r.group && !core::is_unicode_blank(*r.group)) c.group = r.group;
  // A linked pack takes the source field, and the launcher's kind is then found only in
  // `imported_from`.
  if (const auto link = modrinth_link_of(r)) {
    c.source = game::SourceModrinth{.project_id = link->project_id, .version_id = link->version_id};
  } else {
    c.source = game::SourceImport{.launcher = std::string(import_kind_name(r.kind))};
  }
  std::optional<std::string> created;
  if (r.created) created = core::rfc3339_from_unix_secs(*r.created);
  c.created_at = created ? std::move(*created) : core::now_rfc3339();
  if (r.last_played) c.last_played_at = core::rfc3339_from_unix_secs(*r.last_played);
  c.playtime_seconds = r.play_time_seconds.value_or(0);

  game::InstanceSettings& s = c.settings;
  if (r.memory_max_mb && *r.memory_max_mb >= kLeastMemoryMb) s.memory_mb = r.memory_max_mb;
  std::string args;
  for (const std::string& a : r.jvm_args) args += (args.empty() ? "" : " ") + a;
  if (!core::is_unicode_blank(args)) s.jvm_args = std::move(args);
  if (!r.env.empty()) {
    std::vector<core::EnvVar> env;
    for (const auto& [name, value] : r.env) env.push_back({.name = name, .value = value});
    s.env = std::move(env);
  }
  if (r.window) {
    // A resolution needs both sides; a width alone is ignored.
    if (r.window->width && r.window->height)
      s.resolution = core::Resolution{.width = *r.window->width, .height = *r.window->height};
    if (r.window->fullscreen) s.fullscreen = true;
  }
  if (r.hooks) {
    s.pre_launch_command = trimmed_command(r.hooks->pre_launch);
    s.wrapper_command = trimmed_command(r.hooks->wrapper);
    s.post_exit_command = trimmed_command(r.hooks->post_exit);
  }
  if (r.performance) {
    // Copied as they are, so a false is carried over too, whereas a window that isn't fullscreen
    // leaves its setting untouched.
    s.dedicated_gpu = r.performance->dedicated_gpu;
    s.gamemode = r.performance->gamemode;
    s.mangohud = r.performance->mangohud;
  }
  // A path on Linux may hold bytes that aren't UTF-8, so the source root is converted before it
  // goes into a text field.
  c.imported_from = game::ImportedFrom{.kind = std::string(import_kind_name(r.kind)),
                                      .source_root = core::utf8_lossy(r.source_root.string()),
                                      .source_id = r.source_id,
                                      .folder = r.folder_key,
                                      .imported_at = core::now_rfc3339()};
  return c;
}

}  // namespace varu::content
