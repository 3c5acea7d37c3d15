/*
 * Turns a modpack into a new instance: the two start functions create the instance, launch its
 * task and answer at once, and the task does the slow work. Both tasks bring the pack in under
 * `run.key` and end in `install_game_or_remove`, which goes on to the game's installation or
 * deletes the instance. The Modrinth road takes the exact versions from the index after creation,
 * while the file road has them beforehand and looks for a Modrinth link afterwards. Config edits
 * reload the config under the game's config lock and change only their own fields.
 */
#include "content/mrpack/new_instance.h"

#include <fmt/format.h>

#include <system_error>

#include "content/modrinth/lookups.h"
#include "content/mrpack/install.h"
#include "content/mrpack/open.h"
#include "content/mrpack/record.h"
#include "content/mrpack/recover.h"
#include "content/util/download_hosts.h"
#include "content/util/image_sniff.h"
#include "content/util/move_file.h"
#include "core/command_error.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "core/util/fs.h"
#include "core/util/slug.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "game/instance/instance_tasks.h"
#include "game/instance/project_task.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = core::log::kContentTarget;
constexpr std::string_view kIconFile = "icon.png";

// Falls back to the process-wide endpoints when the services bring none. The result is a
// reference, so what it refers to must outlive its use.
const core::Endpoints& endpoints_of(const InstallServices& services) {
  return services.endpoints ? *services.endpoints : core::Endpoints::process();
}

// Carries the name as an argument of the phrase and also set into the finished English text, so
// the two must be given the same value.
core::Phrase install_title(const std::string& name) {
  return core::Phrase{"install", {{"name", name}}, fmt::format("Installing {}", name)};
}

// The name asked for, trimmed, unless it is empty then.
std::optional<std::string> given_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  // `trimmed` is a view into `*name`, hence the copy on return. "  My Pack " gives "My Pack"; a
  // name of blanks gives nullopt, and the callers then use the project's title or the pack's own
  // name.
  const std::string_view trimmed = core::trim_unicode(*name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Writes the record (on the instance task's thread, which may block); a
// failure only logs.
void keep_record(const core::Paths& paths, std::string_view id, const PackRecord& record) {
  const auto written = write_pack_record(game::instance_varu_dir(paths, id), record);
  if (written) return;
  // Tells a record that couldn't be turned into JSON from one that couldn't be stored. The context
  // text is compared literally, so changing it where the record is written would send those errors
  // to the second message.
  if (const auto* json = written.error().get<core::JsonError>(); json && json->context == "modpack record")
    core::log::warn(kTarget, "modpack info didn't serialize: {}", written.error().to_string());
  else
    core::log::warn(kTarget, "couldn't keep the modpack's file list: {}",
                    core::error_detail(written.error()).value_or(""));
}

// What both roads do once the pack is brought in (`brought_in`): the game's
// own installation, or the removal of the instance when bringing it in failed.
core::Status install_game_or_remove(const ModpackTaskServices& services, const game::InstanceTaskRun& run,
                                    core::Status brought_in) {
  // Only a failure up to this point deletes the instance. The first error is what the task
  // reports, since the removal merely logs its own; a failure from `install_game` further down is
  // passed on with the instance kept.
  if (!brought_in) {
    remove_failed_instance(services.game->paths(), run.key);
    return brought_in;
  }
  // An empty std::function throws when called, so a missing installer is turned into an error
  // here. The instance stays, because the pack is already in place.
  if (!services.install_game) return core::fail(game::task_unavailable("install"));
  return services.install_game(run);
}

// Fetches the pack, corrects the config from its index, then installs its files, record and icon.
// The config comes before the files so that the instance shows the right versions during the long
// download.
core::Status modpack_install_task(const ModpackTaskServices& services, const game::InstanceTaskRun& run,
                                  const std::string& project_id, const std::string& version_id,
                                  const std::optional<std::string>& icon_url) {
  const std::shared_ptr<game::Game>& game = services.game;
  const core::Paths& paths = game->paths();
  const InstallServices& install = *services.install;
  // The lambda gives the VARU_TRY lines somewhere to return to. Written straight into the task, an
  // early return would skip `install_game_or_remove` and leave a half-made instance behind.
  auto bring_pack_in = [&]() -> core::Status {
    const FetchedPack fetched =
        VARU_TRY(fetch_modpack_file(install, paths.cache_dir(), project_id, version_id, run.handle));
    // Opened here for its versions only. The info kept in the record is the one
    // `read_modpack_checked` returns once the files are in.
    const PackInfo opened = VARU_TRY(open_modpack(fetched.path, endpoints_of(install)));
    {
      // The block ends the lock before the change is announced and the files are fetched, so other
      // config writers don't wait for the download. The config is loaded again inside the lock, so
      // an edit made since creation, such as a rename, isn't overwritten with old values.
      auto guard = game->config_lock().lock(core::async::Until::forever());
      if (!guard) return core::fail(core::CoreError::cancelled());
      game::InstanceConfig config = VARU_TRY(game::load(*game, run.key));
      // Replaces the provisional values from `start_modpack_install`: the version's first listed
      // game version, and a loader with an empty loader version.
      config.game_version = opened.game_version;
      config.loader = game::InstanceLoader{opened.loader, opened.loader_version};
      VARU_TRY_VOID(game::write_config(paths, run.key, config));
    }
    game::notify_changed(game);
    // This road has no consent to pass on, so foreign hosts stay disallowed.
    const InstallOptions options{.leave_out = {}, .allow_foreign_hosts = false, .from_modrinth = true};
    PackInfo installed = VARU_TRY(read_modpack_checked(install, fetched.path, game::instance_game_dir(paths, run.key),
                                                       run.handle, options, services.free_space));
    // Written only after the read succeeded, so no record is kept for a pack whose files weren't
    // brought in.
    keep_record(paths, run.key, PackRecord{.info = std::move(installed)});
    if (icon_url)
      save_instance_icon(services.http, *icon_url, paths.instance_dir(run.key) / kIconFile, endpoints_of(install),
                         services.icon_time_limit);
    return {};
  };
  return install_game_or_remove(services, run, bring_pack_in());
}

// Makes the instance follow the Modrinth version its file is.
core::Status follow_link(const ModpackTaskServices& services, const std::string& id, const PackLink& link) {
  // The lock is held across load and write, and only `source` changes in between. An error
  // returned here doesn't end the import: the caller logs it and carries on.
  auto guard = services.game->config_lock().lock(core::async::Until::forever());
  if (!guard) return core::fail(core::CoreError::cancelled());
  game::InstanceConfig config = VARU_TRY(game::load(*services.game, id));
  config.source = game::SourceModrinth{link.project_id, link.version_id};
  return game::write_config(services.game->paths(), id, config);
}

// Installs the files first, then tries to match the pack file to a Modrinth version by its SHA-1.
// Everything after the files is a bonus: no failure there stops the import.
core::Status modpack_import_file_task(const ModpackTaskServices& services, const game::InstanceTaskRun& run,
                                      const fs::path& pack, bool allow_foreign_hosts) {
  const std::shared_ptr<game::Game>& game = services.game;
  const core::Paths& paths = game->paths();
  const InstallServices& install = *services.install;
  const InstallOptions options{.leave_out = {}, .allow_foreign_hosts = allow_foreign_hosts, .from_modrinth = false};
  auto installed = read_modpack_checked(install, pack, game::instance_game_dir(paths, run.key), run.handle, options,
                                        services.free_space);
  // The one failure on this road that removes the instance. Each later step logs or skips its own
  // failure, so the last line can pass a plain success.
  if (!installed) return install_game_or_remove(services, run, core::fail(std::move(installed).error()));

  run.handle.set_stage(core::Phrase{"lookingUpModpack", {}, "Looking the modpack up on Modrinth"});
  PackRecord record{.info = std::move(*installed)};
  // The hash goes into the record before the lookup is tried, so a failed lookup still leaves it
  // there for a later attempt. When the file can't be hashed, the lookup is skipped as well.
  if (auto sha1 = pack_file_sha1(pack)) {
    record.source_sha1 = *sha1;
    // The answer is a map keyed by hash. A lookup that succeeds without this hash in it means the
    // pack isn't known there, and the record simply stays without a link.
    auto found = recover_modpack_record(*install.modrinth, {*sha1}, run.cancel());
    if (!found) {
      core::log::info(kTarget, "{}: the modpack file wasn't looked up on Modrinth ({}): the update check tries again",
                      run.key, core::error_user_message(found.error()));
    } else if (const auto at = found->find(*sha1); at != found->end()) {
      record.link = at->second;
    }
  }
  // Saved after the lookup so that one write holds both hash and link, and before the config is
  // touched, so the link is on record even when `follow_link` fails.
  keep_record(paths, run.key, record);

  if (record.link) {
    const PackLink& link = *record.link;
    core::log::info(kTarget, "{}: the modpack file is Modrinth's {} {}: following it", run.key, link.project_id,
                    link.version_id);
    if (auto linked = follow_link(services, run.key, link); !linked) {
      core::log::warn(kTarget, "{}: couldn't link the modpack: {}", run.key, linked.error().to_string());
    } else {
      const fs::path icon = paths.instance_dir(run.key) / kIconFile;
      std::error_code ec;
      // Keeps an icon that is already there. `symlink_status` looks at the link itself, so even a
      // dangling link counts as present and isn't written over.
      if (!fs::exists(fs::symlink_status(icon, ec))) {
        if (auto project = modrinth_get_project(*install.modrinth, link.project_id, run.cancel());
            project && (*project)->icon_url)
          save_instance_icon(services.http, *(*project)->icon_url, icon, endpoints_of(install),
                             services.icon_time_limit);
      }
      // Announced after the icon attempt, so that listeners reading the instance now find both the
      // new source and the icon.
      game::notify_changed(game);
    }
  }
  return install_game_or_remove(services, run, {});
}

}  // namespace

CreatedInstance created_instance_answer(const std::shared_ptr<game::Game>& game, game::InstanceSummary made,
                                        const game::StartedInstanceTask& started) {
  // The summary is read again after the start; if that fails, `made` is used unchanged. The task's
  // snapshot is taken last, so it can already show an ended task beside an older summary.
  game::notify_changed(game);
  if (auto now = game::summary(*game, made.id)) made = std::move(*now);
  return CreatedInstance{std::move(made), core::snapshot(*started.entry.task)};
}

core::Result<CreatedInstance> start_modpack_install(const ModpackTaskServices& services, const Project& project,
                                                    const std::optional<std::string>& version_id,
                                                    const std::optional<std::string>& name) {
  const std::shared_ptr<game::Game>& game = services.game;
  // Chosen before anything is created, so a version that can't be found leaves no instance behind.
  const Version version = VARU_TRY(choose_modpack_version(*services.install->modrinth, project.id, version_id));
  game::Loader loader = game::Loader::Vanilla;
  // The first name that is recognised wins and unknown names are passed over; with none recognised
  // the loader stays Vanilla. This is a stand-by value until the task has read the index.
  for (const std::string& l : version.loaders)
    if (auto known = game::loader_from_name_loose(l)) {
      loader = *known;
      break;
    }
  const std::string instance_name = given_name(name).value_or(project.title);
  // `front()` on an empty list is undefined, hence the test; an empty version is stored until the
  // task fills it in.
  const std::string game_version = version.game_versions.empty() ? std::string() : version.game_versions.front();
  game::InstanceConfig config =
      game::new_instance_config(instance_name, game_version, game::InstanceLoader{loader, {}});
  config.source = game::SourceModrinth{project.id, version.id};
  // From here on the id is the one `create` returns, not the slug handed to it.
  const std::string id = VARU_TRY(game::create(*game, core::slug_from_name(instance_name), config));
  game::InstanceSummary made = VARU_TRY(game::summary(*game, id));
  if (services.instance_created) services.instance_created(game_version, game::loader_name(loader));

  // Copied into locals because `project` is a reference that may be gone by the time the task
  // runs. The closure also copies `services`, whose shared pointers keep the game and the install
  // services alive for the task.
  const std::string project_id = project.id;
  const std::string chosen = version.id;
  const std::optional<std::string> icon_url = project.icon_url;
  auto started =
      game::start_project_instance_task(game, id, {"modpack_install", install_title(instance_name)}, project_id,
                                        [services, project_id, chosen, icon_url](const game::InstanceTaskRun& run) {
                                          return modpack_install_task(services, run, project_id, chosen, icon_url);
                                        });
  return created_instance_answer(game, std::move(made), started);
}

core::Result<CreatedInstance> start_modpack_import_file(const ModpackTaskServices& services, const fs::path& pack,
                                                        bool allow_foreign_hosts,
                                                        const std::optional<std::string>& name) {
  const std::shared_ptr<game::Game>& game = services.game;
  // Opened before creation, so a damaged pack is reported straight to the caller with nothing to
  // clean up. The task gets only the path and reads the pack again, so the file must stay where it
  // is until the task is done with it.
  const PackInfo info = VARU_TRY(open_modpack(pack, endpoints_of(*services.install)));
  // The same flag also travels to the task, which checks the pack anew under it.
  if (!allow_foreign_hosts && !info.foreign_hosts.empty()) return core::fail(foreign_hosts_error(info.foreign_hosts));
  const std::string instance_name = given_name(name).value_or(info.name);
  game::InstanceConfig config =
      game::new_instance_config(instance_name, info.game_version, game::InstanceLoader{info.loader, info.loader_version});
  const std::string id = VARU_TRY(game::create(*game, core::slug_from_name(instance_name), config));
  game::InstanceSummary made = VARU_TRY(game::summary(*game, id));
  if (services.instance_created) services.instance_created(info.game_version, game::loader_name(info.loader));
  if (services.import_used) services.import_used("mrpack_file");
  auto started = game::start_instance_task(game, id, {"modpack_install", install_title(instance_name)},
                                           [services, pack, allow_foreign_hosts](const game::InstanceTaskRun& run) {
                                             return modpack_import_file_task(services, run, pack, allow_foreign_hosts);
                                           });
  return created_instance_answer(game, std::move(made), started);
}

// Collects the body in memory and writes only after every check has passed, so a refused or broken
// download never touches an icon already at `path`.
void save_instance_icon(const core::HttpClient& http, std::string_view url, const fs::path& path,
                        const core::Endpoints& endpoints, std::chrono::milliseconds limit) {
  if (!is_secure_download_url(url, endpoints)) return;
  core::HttpRequest request;
  request.url = std::string(url);
  request.timeout = limit;
  std::string body;
  bool too_large = false;
  std::uint16_t status = 0;
  const auto got = http.stream(
      request,
      [&](const core::HttpHead& head) {
        // Returning false stops the transfer before the body of an error page is read. The status
        // is kept outside the callback because the final check looks at it again.
        status = head.status;
        return status < 400;
      },
      [&](std::string_view piece) {
        // Tested before appending, so `body` never grows past the limit. A body of exactly
        // 2,097,152 bytes is accepted; one more byte sets `too_large` and stops the transfer.
        if (body.size() + piece.size() > kIconBodyLimit) {
          too_large = true;
          return false;
        }
        body.append(piece);
        return true;
      });
  // The image test goes by the bytes received, not by the content type the server states.
  // `too_large` is checked separately because the part already collected could still start like a
  // valid image.
  if (!got || too_large || status >= 400 || !looks_like_icon_image(body)) return;
  const auto written = core::write_atomic(path, body);
  if (!written) core::log::debug(kTarget, "instance icon not saved: {}", written.error().to_string());
}

void remove_failed_instance(const core::Paths& paths, std::string_view instance_id) {
  const fs::path folder = paths.instance_dir(instance_id);
  const auto removed = remove_path(folder);
  if (!removed)
    core::log::warn(kTarget, "couldn't remove the failed instance {}: {}", instance_id, removed.error().to_string());
}

// Must keep naming the folder that `keep_record` writes to; both start from `instance_varu_dir`.
fs::path modpack_record_path(const core::Paths& paths, std::string_view instance_id) {
  return game::instance_varu_dir(paths, instance_id) / kPackRecordFile;
}

}  // namespace varu::content
