/*
 * Gets a loader's installer jar into the library store, reads it and returns its contents, hash
 * and carried files. The jar is downloaded when absent or on repair, then read and unpacked, and
 * its version document is checked against the wanted game version. Last, the libraries that the
 * jar carries are rewritten to describe the unpacked files.
 */
#include "game/install/installer_stage.h"

#include <fmt/format.h>

#include "core/command_error.h"
#include "core/log.h"
#include "core/util/hash.h"
#include "game/forge/installer_files.h"
#include "game/install/game_files.h"
#include "game/install/library_resolve.h"
#include "game/loaders/loader_kind.h"
#include "game/loaders/loader_profile.h"
#include "game/meta/library_plan.h"
#include "game/meta/maven.h"

namespace varu::game {

namespace {

constexpr std::string_view kLog = "varu_game::forge::install";

// The format is known only at run time, so a wrong placeholder throws when called instead of
// failing to compile; it must take the loader name as its one argument.
core::Phrase loader_step(std::string code, std::string_view english_fmt, std::string_view loader) {
  return {std::move(code), {{"loader", std::string(loader)}}, fmt::format(fmt::runtime(english_fmt), loader)};
}

core::CoreError installer_broken(std::string message, std::string detail) {
  return core::CoreError::area("loader_installer_broken", std::move(message), {}, std::move(detail));
}

}  // namespace

// Matches libraries to carried files by their exact relative path; those without a path or a match
// keep their own download data.
void mark_installer_libraries(std::vector<Library>& libraries,
                              const std::map<std::string, forge::CarriedFile>& carried) {
  for (Library& library : libraries) {
    auto path = library_relative_path(library);
    if (!path) continue;
    auto it = carried.find(*path);
    if (it == carried.end()) continue;
    // The whole block is replaced, classifiers included, so hash and size describe the file that
    // came out of the installer.
    library.downloads = LibraryDownloads{
        .artifact = Artifact{.path = *path, .sha1 = it->second.sha1, .size = it->second.size, .url = std::string()},
        .classifiers = std::nullopt};
    // The library's top-level fields go too, or they could contradict the artifact set above.
    library.url.reset();
    library.sha1.reset();
    library.size.reset();
  }
}

core::Result<ReadInstaller> run_installer_stage(const InstallerStageInput& in, const core::TaskHandle& task) {
  const std::string_view display = loader_display_name(in.entry.loader);
  const MavenCoord coord = forge::installer_coordinate(in.entry);
  const std::string relative = maven_artifact_path(coord);
  const auto path = VARU_TRY(in.paths->library_path(relative));

  std::error_code ec;
  // A lookup error counts as absent, and a repair never takes the existing file as present, so
  // both go through the download step.
  const bool present = !in.repair && std::filesystem::exists(path, ec) && !ec;
  if (!present) {
    task.set_stage(loader_step("downloadingInstaller", "Downloading the {} installer", display));
    const std::string url = forge::installer_maven_url(*in.loaders, in.entry);
    core::DownloadItem item;
    item.urls = {url};
    item.dest = path;
    item.local_sources = library_local_candidates(
        *in.sources, relative, fmt::format("{}:{}:{}:installer", coord.group, coord.artifact, coord.version));
    // A missing side file only costs the hash check and is logged; one that was fetched but holds
    // a malformed hash fails the stage.
    if (auto sha1 = fetch_sha1_side_file(in.downloader->client(), url + ".sha1")) {
      item = VARU_TRY(core::download_expect_sha1(std::move(item), *sha1));
    } else {
      core::log::warn(kLog, "{}.sha1 unavailable: the installer is checked by reading it", url);
    }
    VARU_TRY(core::download_batch(*in.downloader, {std::move(item)}, task, in.repair));
  }

  task.set_stage(loader_step("readingInstaller", "Reading the {} installer", display));
  const core::Paths& paths = *in.paths;
  // The closure gathers the failures of all three steps in one result. With VARU_TRY directly in
  // the outer function, an early return would skip the removal of the jar below.
  auto read = [&]() -> core::Result<ReadInstaller> {
    ReadInstaller out;
    out.contents = VARU_TRY(forge::read_installer_jar(path));
    // Hashes the file on disk, so the result carries a SHA-1 even when no side file was found or
    // the jar was already there.
    auto digest = VARU_TRY(core::hash_file(path, core::HashKind::Sha1));
    out.sha1 = core::digest_hex(digest.digest);
    out.carried = VARU_TRY(forge::unpack_installer_files(paths, path, out.contents));
    return out;
  }();
  if (!read) {
    // Without this the next run would find the unreadable jar present and fail on it again. The
    // error code is ignored so that a failed removal doesn't hide the read error.
    std::filesystem::remove(path, ec);
    const auto& e = read.error();
    return core::fail(installer_broken(fmt::format("The {} {} installer can't be read.", display, in.loader_version),
                                       fmt::format("{}: {}", path.string(),
                                                   core::error_detail(e).value_or(core::error_user_message(e)))));
  }
  ReadInstaller out = std::move(*read);
  out.path = path;
  out.loader = in.entry.loader;

  // An installer whose version inherits from 1.19.2 is refused for game 1.20.1, as is one that
  // names no parent at all. The jar was readable, so it stays in the store.
  const auto& inherits = out.contents.version.inherits_from;
  if (!inherits || *inherits != in.game_version)
    return core::fail(installer_broken(
        fmt::format("The {} {} installer isn't for Minecraft {}.", display, in.loader_version, in.game_version),
        fmt::format("it installs {}", debug_optional(inherits))));
  // This id comes from inside the jar, not from the caller, so it needs the same check as any id
  // that names a store folder.
  VARU_TRY_VOID(validate_version_id(out.contents.version.id));
  mark_installer_libraries(out.contents.version.libraries, out.carried);
  return out;
}

}  // namespace varu::game
