/*
 * Takes a modpack from the choice of a version to files in a game folder. `fetch_modpack_file`
 * picks the version and downloads its pack into the cache; `read_modpack_checked` opens a pack,
 * applies the host check and hands over to `install_modpack_files`, which downloads the listed
 * files and then writes the overrides. The opened `PackInfo` moves through these calls and comes
 * back with its overrides filled.
 */
#include "content/mrpack/install.h"

#include <fmt/format.h>

#include <system_error>

#include "content/content/install_files.h"
#include "content/modrinth/lookups.h"
#include "content/mrpack/download_jobs.h"
#include "content/mrpack/open.h"
#include "content/resolve/candidates.h"
#include "content/util/file_names.h"
#include "content/util/relative_path.h"
#include "core/download/batch.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

// Endpoints held by the services win; the process-wide ones stand in when that pointer is null.
const core::Endpoints& endpoints_of(const InstallServices& services) {
  return services.endpoints ? *services.endpoints : core::Endpoints::process();
}

void step(const core::TaskHandle& task, std::string code, std::string english) {
  task.set_stage(core::Phrase{std::move(code), {}, std::move(english)});
}

}  // namespace

// The pointer leads into `version.files`, so it holds only while that version lives and its list
// is unchanged.
const VersionFile* main_file(const Version& version) {
  for (const VersionFile& f : version.files)
    if (f.primary) return &f;
  return version.files.empty() ? nullptr : &version.files.front();
}

// Judged by the main file alone: a version with `p.zip` as its primary file doesn't count, even if
// a second file is `q.mrpack`.
bool is_modpack_version(const Version& version) {
  const VersionFile* file = main_file(version);
  return file && file->filename.ends_with(".mrpack");
}

core::Result<Version> choose_modpack_version(ModrinthClient& client, std::string_view project_id,
                                             const std::optional<std::string>& version_id, const Cancel& cancel) {
  // A given id is taken without a look at its files; `fetch_modpack_file` checks the main file
  // afterwards.
  if (version_id) return *VARU_TRY(modrinth_get_version(client, *version_id, cancel));
  const SharedVersionList versions = VARU_TRY(modrinth_project_versions(client, project_id, {}, {}, cancel));
  // Points into the shared list, so `versions` has to stay held until the chosen version is copied
  // out at the end.
  const Version* best = nullptr;
  std::pair<int, __int128> best_key;
  for (const Version& v : *versions) {
    if (!is_modpack_version(v)) continue;
    const std::pair<int, __int128> key{version_type_rank(v.version_type), version_published_at(v)};
    // The rank is compared first and the date only within one rank: a release of 2023 beats a beta
    // of 2024. Both comparisons are strict, so on a full tie the version listed earlier stays.
    if (!best || key.first < best_key.first || (key.first == best_key.first && key.second > best_key.second)) {
      best = &v;
      best_key = key;
    }
  }
  if (!best) return core::fail(core::CoreError::area("modpack_no_version", "This modpack has no version to install."));
  return *best;
}

core::Result<FetchedPack> fetch_modpack_file(const InstallServices& services, const fs::path& cache_dir,
                                             std::string_view project_id, const std::optional<std::string>& version_id,
                                             const core::TaskHandle& task) {
  step(task, "findingModpack", "Finding the modpack");
  Version version = VARU_TRY(choose_modpack_version(*services.modrinth, project_id, version_id, task.cancellation()));
  const VersionFile* file = main_file(version);
  if (!file || !file->filename.ends_with(".mrpack"))
    return core::fail(core::CoreError::area("modpack_not_a_pack", "This version isn't a Modrinth modpack."));
  // The id names a file in the cache.
  if (auto bad = content_file_name_ok(version.id))
    return core::fail(core::CoreError::invalid_data("Modrinth version id \"" + version.id + "\"", std::string(*bad)));
  const fs::path dest = cache_dir / "modpacks" / (version.id + ".mrpack");
  step(task, "downloadingModpack", "Downloading the modpack");
  task.begin_progress(core::ProgressUnit::Bytes);
  core::DownloadItem job = VARU_TRY(require_https_url(*file, dest, endpoints_of(services)));
  // A cached pack is kept only when its digest matches: one of other bytes
  // could name any download host with nobody asked.
  if (auto fetched = core::download_batch(*services.downloads, {std::move(job)}, task, true); !fetched) {
    // Cached under its version id: a failure names the pack's own file.
    core::CoreError e = std::move(fetched).error();
    if (auto* network = e.get<core::NetworkError>()) network->file = file->filename;
    return core::fail(std::move(e));
  }
  // The version is moved out last, because `file` points into its list and is still read above to
  // name a failure.
  return FetchedPack{dest, std::move(version)};
}

namespace {

// The files to download: all but the optional ones named in `leave_out`.
std::vector<const PackFile*> pack_files_to_fetch(const std::vector<PackFile>& files,
                                                 const std::set<std::string>& leave_out) {
  // The pointers lead into `files`, which has to stay in place while they are used.
  std::vector<const PackFile*> out;
  out.reserve(files.size());
  for (const PackFile& f : files)
    if (!(f.optional && leave_out.contains(f.path))) out.push_back(&f);
  return out;
}

}  // namespace

core::CoreError foreign_hosts_error(const std::vector<std::string>& hosts) {
  std::string joined;
  for (const std::string& h : hosts) joined += (joined.empty() ? "" : ", ") + h;
  return core::CoreError::area("modpack_foreign_hosts", fmt::format("This modpack downloads files from {}.", joined),
                               {{"hosts", joined}});
}

core::Result<PackInfo> read_modpack_checked(const InstallServices& services, const fs::path& pack,
                                            const fs::path& game_dir, const core::TaskHandle& task,
                                            const InstallOptions& options, const FreeSpace& free_space) {
  step(task, "readingModpack", "Reading the modpack");
  PackInfo info = VARU_TRY(open_modpack(pack, endpoints_of(services)));
  // The refusal has to stand before the install call, which creates the game folder and would
  // leave it behind for a refused pack.
  if (!info.foreign_hosts.empty() && !options.allow_foreign_hosts && !options.from_modrinth)
    return core::fail(foreign_hosts_error(info.foreign_hosts));
  return install_modpack_files(services, std::move(info), pack, game_dir, task, options, free_space);
}

core::Result<PackInfo> install_modpack_files(const InstallServices& services, PackInfo info, const fs::path& pack,
                                             const fs::path& game_dir, const core::TaskHandle& task,
                                             const InstallOptions& options, const FreeSpace& free_space) {
  const std::vector<const PackFile*> fetch = pack_files_to_fetch(info.files, options.leave_out);
  std::error_code ec;
  // A folder that already exists is no failure. The error code keeps a failed creation from
  // throwing, so it can be returned with the path.
  fs::create_directories(game_dir, ec);
  VARU_TRY_VOID(with_path_error(ec, game_dir));
  std::vector<core::DownloadItem> jobs;
  jobs.reserve(fetch.size());
  // The whole job list is built before the first download, so a single refused path ends the
  // install with no mod fetched.
  for (const PackFile* file : fetch) {
    const fs::path target = VARU_TRY(join_relative(game_dir, file->path));
    VARU_TRY_VOID(ensure_within(game_dir, target));
    jobs.push_back(VARU_TRY(pack_file_download_job(*file, target)));
  }
  step(task, "downloadingMods", "Downloading mods");
  task.begin_progress(core::ProgressUnit::Bytes);
  // The last argument is true for the cached pack and false here: a mod already in place with the
  // declared size is kept without comparing its digest.
  VARU_TRY(core::download_batch(*services.downloads, std::move(jobs), task, false));
  // Asked between the two stages, so that a cancellation arriving during the downloads stops the
  // install before an override is written.
  if (task.is_cancelled()) return core::fail(core::CoreError::cancelled());
  step(task, "applyingOverrides", "Applying overrides");
  // Overrides come after the downloads, so an override wins over a downloaded file at the same
  // path.
  info.overrides = VARU_TRY(extract_overrides(pack, game_dir, task, free_space));
  return info;
}

}  // namespace varu::content
