/*
 * Turns a downloaded installer into a finished loader install and writes a record that lets later
 * calls skip the work. `install_forge` takes the version's lock, returns early if the record still
 * holds, then runs the client processors and afterwards hashes and records the files. The
 * processors work in a scratch folder under the cache, while the log goes into the version's
 * folder. The record is written last, so a run that failed leaves none behind and the next call
 * starts over.
 */
#include "game/forge/install_step.h"

#include <unistd.h>

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "core/endpoints.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/path_name.h"
#include "game/forge/installer_files.h"
#include "game/forge/processors.h"
#include "game/install_checks.h"
#include "game/loaders/loader_kind.h"
#include "game/meta/maven.h"
#include "game/meta/rules.h"
#include "game/processed_record.h"
#include "game/state/game.h"

namespace varu::game::forge {

namespace {

constexpr std::string_view kTarget = "varu_game::forge::install";

std::string default_libraries_base() {
  return core::Endpoints::process().base(core::Endpoint::MojangLibraries) + "/";
}

// Runs the client processors in a fresh work folder, removed afterwards.
core::Status run_processors(const core::Paths& paths, const InstallerPlan& plan, std::vector<Processor> processors,
                            const std::filesystem::path& java, core::TaskHandle& task,
                            const std::filesystem::path& minecraft_jar, const std::filesystem::path& log_path) {
  // The caller must have checked that the profile is there, since it is dereferenced
  // unconditionally.
  const InstallProfile& profile = *plan.contents.profile;
  // Counted now because the vector is moved into the run further down.
  const std::uint64_t count = processors.size();
  // The process id keeps two processes that install the same version out of each other's folder.
  // The id comes from the installer's document, so it is made into a single path segment first.
  const std::filesystem::path work =
      paths.cache_dir() / "forge" / core::safe_path_segment(fmt::format("{}-{}", plan.version_id, ::getpid()));
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  // The error code decides, not the return value, which is also false when the folder already
  // exists.
  if (std::filesystem::create_directories(work, ec); ec) return core::fail(core::CoreError::io(work, ec));

  InstallerFacts facts{minecraft_jar,        profile.minecraft,        paths.store_dir(),
                       plan.installer_jar,   paths.libraries_dir(),    work};
  DataValues data = VARU_TRY(installer_data_values(profile, facts));
  // The entries must be on disk before the first processor starts, because its arguments hold
  // their paths, such as `<work>/data/client.lzma`.
  VARU_TRY_VOID(extract_installer_entries(plan.installer_jar, data.extract));
  {
    // Truncates the log of an earlier run. The inner block closes the stream, so the header is
    // flushed before the processors' output goes to the same file.
    std::ofstream header(log_path, std::ios::binary | std::ios::trunc);
    header << fmt::format("{} {} with {}\n", loader_display_name(plan.loader), plan.version_id,
                          core::path_display(java));
  }
  task.begin_progress(core::ProgressUnit::Items);
  task.set_total(count);

  ProcessorRun run{std::move(processors), task,  std::string(loader_display_name(plan.loader)),
                   count,                 std::move(data.values), paths.libraries_dir(),
                   java,                  work,  log_path};
  // The result is held back so that the work folder is removed after a failed or cancelled run
  // too.
  core::Status result = run_forge_processors(run);
  std::filesystem::remove_all(work, ec);
  return result;
}

// The library-relative paths to record after a run, in order (repeats are
// dropped when the record is built): the carried files, the profile's maven
// data values and library items, then the version's libraries that only the
// installer makes (an artifact with an empty URL).
std::vector<std::string> installer_recorded_paths(const InstallerPlan& plan) {
  std::vector<std::string> out;
  for (const auto& [path, file] : plan.carried_files) out.push_back(path);
  if (plan.contents.profile) {
    for (auto& p : installer_entries(*plan.contents.profile)) out.push_back(std::move(p));
    for (auto& item : collect_library_files(plan.contents.profile, plan.carried_files, eval_context(),
                                            default_libraries_base()))
      out.push_back(std::move(item.path));
  }
  for (const Library& lib : plan.version.libraries) {
    if (!lib.downloads || !lib.downloads->artifact) continue;
    const Artifact& artifact = *lib.downloads->artifact;
    // An absent URL and a non-empty one are both skipped; just the present but empty string marks
    // a file that can't be downloaded.
    if (!artifact.url || !artifact.url->empty()) continue;
    if (artifact.path && !artifact.path->empty()) {
      out.push_back(*artifact.path);
    } else if (const auto coord = parse_maven_coord(lib.name)) {
      // Without a path the location comes from the name: `test:proc:1.0` gives
      // `test/proc/1.0/proc-1.0.jar`. A name that doesn't parse adds nothing.
      out.push_back(maven_artifact_path(*coord));
    }
  }
  return out;
}

}  // namespace

core::Status install_forge(Game& game, const InstallerPlan& plan, const std::filesystem::path& java,
                           core::TaskHandle task, bool verify, const std::filesystem::path& minecraft_jar) {
  const core::Paths& paths = game.paths();
  // Held until the function returns. A second caller for the same version waits here and then
  // finds the finished record in the check below, so the processors don't run twice.
  const auto guard = game.lock_key(fmt::format("forge:{}", plan.version_id));
  if (processed_run_valid(paths, plan.version_id, plan.installer_sha1, verify)) return {};

  const std::filesystem::path version_dir = paths.version_dir(plan.version_id);
  std::error_code ec;
  if (std::filesystem::create_directories(version_dir, ec); ec) return core::fail(core::CoreError::io(version_dir, ec));
  const std::filesystem::path log_path = version_dir / "installer.log";

  std::vector<Processor> processors = select_client_processors(plan.contents.profile);
  // Legacy installers and those without client processors skip the run, and so write no log, but
  // still get a record.
  if (plan.contents.profile && !processors.empty())
    VARU_TRY_VOID(run_processors(paths, plan, std::move(processors), java, task, minecraft_jar, log_path));

  const std::vector<std::string> listed = installer_recorded_paths(plan);
  // This has to follow the run, since the processors create some of the listed files.
  const ProcessedRecord record = VARU_TRY(build_processed_record(paths, listed, plan.installer_sha1));
  const std::string text = VARU_TRY(processed_record_json(record));
  VARU_TRY_VOID(core::write_atomic(processed_record_path(paths, plan.version_id), std::string_view(text)));
  core::log::info(kTarget, "{} {}: processed, {} files recorded", loader_display_name(plan.loader), plan.version_id,
                  record.files.size());
  return {};
}

}  // namespace varu::game::forge
