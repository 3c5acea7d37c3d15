/*
 * Runs an export from a loaded copy of the instance's config: a missing loader version is filled
 * into that copy, the content target is built from it, and the pack is written between creating a
 * task and ending it. The target has to come after the version lookup, or it would be built from a
 * config still without a version. Errors from loading the instance or looking up versions return
 * before a task exists.
 */
#include "content/mrpack/instance_export.h"

#include "base/ascii.h"
#include "content/content/open_target.h"
#include "core/util/blank.h"
#include "core/util/utf8.h"
#include "game/install/game_files.h"
#include "game/install/loader_versions.h"
#include "game/instance/instance_ops.h"

namespace varu::content {

namespace fs = std::filesystem;

// "a.MRPACK" is kept and "a.zip" becomes "a.zip.mrpack". The file name ".mrpack" has its only dot
// at 0, so it becomes ".mrpack.mrpack".
fs::path export_destination(std::string_view path) {
  const fs::path given(path);
  const std::string name = given.filename().string();
  if (!name.empty() && name != "..") {
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && base::lower_ascii(std::string_view(name).substr(dot + 1)) == "mrpack")
      return given;
  }
  return fs::path(std::string(path) + ".mrpack");
}

core::Result<ExportedPack> run_instance_export(const InstanceExportServices& services, std::string_view instance_id,
                                               const ExportSpec& spec, std::string_view path) {
  game::InstanceConfig config = VARU_TRY(game::load(*services.game, instance_id));
  // A version of nothing but blanks counts as missing, the same as an unset one.
  const bool no_version = !config.loader.version || core::is_unicode_blank(*config.loader.version);
  if (config.loader.kind != game::Loader::Vanilla && no_version) {
    VARU_TRY(game::validate_version_id(config.game_version));
    // A loader that lists no version for the game version leaves it unknown,
    // which the export then refuses under its task.
    auto listed = game::loader_versions_for(services.loaders, config.game_version, config.loader.kind);
    const auto* area = listed ? nullptr : listed.error().get<core::AreaError>();
    // Only an area error with the code "loader_unavailable" goes on, as an empty list; an error of
    // another kind or code ends the export here.
    if (!listed && (area == nullptr || area->said.code != "loader_unavailable")) return core::fail(listed.error());
    const std::vector<game::LoaderVersionInfo> list =
        listed ? std::move(*listed) : std::vector<game::LoaderVersionInfo>{};
    const auto stable = std::ranges::find_if(list, &game::LoaderVersionInfo::stable);
    if (stable != list.end()) {
      config.loader.version = stable->version;
    } else if (!list.empty()) {
      // Reached when no entry is stable. With an empty list neither branch runs, and the version
      // stays as it was loaded.
      config.loader.version = list.front().version;
    }
  }
  const ContentTarget target = content_target_for_instance(services.game->paths(), instance_id, config);
  const fs::path destination = export_destination(path);

  const std::string name(core::trim_unicode(spec.name));
  core::TaskSpec task_spec{.kind = "export", .title = core::Phrase{"export", {{"name", name}}, "Exporting " + name}};
  const core::StartedTask started =
      services.tasks ? core::create_task(*services.tasks, std::move(task_spec)) : core::create_detached_task("export");
  // The result is kept rather than returned early on error, so that a failed export still reaches
  // `end_task`.
  auto exported = export_modpack(*services.client, target, spec, destination, started.handle);
  core::end_task(*started.task, exported ? core::Status{} : core::Status(std::unexpected(exported.error())));
  return exported;
}

}  // namespace varu::content
