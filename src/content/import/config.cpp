#include "content/import/config.h"

#include <string>
#include <utility>

#include "content/import/reader_rules.h"
#include "core/util/blank.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace {

constexpr std::uint32_t kLeastMemoryMb = 512;

std::optional<std::string> trimmed_command(const std::optional<std::string>& command) {
  if (!command || core::is_unicode_blank(*command)) return std::nullopt;
  return std::string(core::trim_unicode(*command));
}

}  // namespace

core::Result<game::InstanceConfig> import_instance_config(const ImportedInstance& r,
                                                          const std::optional<game::Latest>& latest) {
  std::optional<std::string> version = r.game_version;
  if (!version && r.follows_latest && latest)
    version = *r.follows_latest == FollowsLatest::Release ? latest->release : latest->snapshot;
  if (!version)
    return std::unexpected(core::CoreError::area("import_no_version", r.name + " has no Minecraft version to import.",
                                                 {{"name", r.name}}));

  game::InstanceConfig c;
  c.formatVersion = 1;
  c.name = r.name;
  c.gameVersion = std::move(*version);
  if (r.loader) c.loader = game::InstanceLoader{.kind = r.loader->loader, .version = r.loader->version};
  if (r.group && !core::is_unicode_blank(*r.group)) c.group = r.group;
  if (const auto link = modrinth_link_of(r)) {
    c.source = game::SourceModrinth{.projectId = link->project_id, .versionId = link->version_id};
  } else {
    c.source = game::SourceImport{.launcher = std::string(import_kind_name(r.kind))};
  }
  std::optional<std::string> created;
  if (r.created) created = core::rfc3339_from_unix_secs(*r.created);
  c.createdAt = created ? std::move(*created) : core::now_rfc3339();
  if (r.last_played) c.lastPlayedAt = core::rfc3339_from_unix_secs(*r.last_played);
  c.playtimeSeconds = r.play_time_seconds.value_or(0);

  game::InstanceSettings& s = c.settings;
  if (r.memory_max_mb && *r.memory_max_mb >= kLeastMemoryMb) s.memoryMb = r.memory_max_mb;
  std::string args;
  for (const std::string& a : r.jvm_args) args += (args.empty() ? "" : " ") + a;
  if (!core::is_unicode_blank(args)) s.jvmArgs = std::move(args);
  if (!r.env.empty()) {
    std::vector<core::EnvVar> env;
    for (const auto& [name, value] : r.env) env.push_back({.name = name, .value = value});
    s.env = std::move(env);
  }
  if (r.window) {
    if (r.window->width && r.window->height)
      s.resolution = core::Resolution{.width = *r.window->width, .height = *r.window->height};
    if (r.window->fullscreen) s.fullscreen = true;
  }
  if (r.hooks) {
    s.preLaunchCommand = trimmed_command(r.hooks->pre_launch);
    s.wrapperCommand = trimmed_command(r.hooks->wrapper);
    s.postExitCommand = trimmed_command(r.hooks->post_exit);
  }
  if (r.performance) {
    s.dedicatedGpu = r.performance->dedicated_gpu;
    s.gamemode = r.performance->gamemode;
    s.mangohud = r.performance->mangohud;
  }
  c.importedFrom = game::ImportedFrom{.kind = std::string(import_kind_name(r.kind)),
                                      .sourceRoot = core::utf8_lossy(r.source_root.string()),
                                      .sourceId = r.source_id,
                                      .folder = r.folder_key,
                                      .importedAt = core::now_rfc3339()};
  return c;
}

}  // namespace varu::content
