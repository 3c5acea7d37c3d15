/*
 * Fills a download plan with a version's own files and vets version ids. Both plan functions
 * follow one path: find the target in the store, list copies on this machine as local sources, set
 * the size and the expected SHA-1, and call push_download last, so a step that fails leaves the
 * plan as it was.
 */
#include "game/install/game_files.h"

#include <fmt/format.h>

#include "core/download/item.h"
#include "core/util/fs.h"
#include "core/util/paths.h"
#include "core/util/utf8.h"

namespace varu::game {

namespace {

core::CoreError client_missing(std::string_view jar_id) {
  return core::CoreError::area("client_missing", "This version has no game jar to download.", {},
                               std::string(jar_id));
}

}  // namespace

core::Status validate_version_id(std::string_view id) {
  // The length 3 is spelled out because the literal begins with NUL; without it the view would be
  // empty and the search would match nothing.
  const bool bad = id.empty() || id.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos ||
                   id.find("..") != std::string_view::npos || core::trim_unicode(id).size() != id.size() ||
                   core::safe_path_segment(id) != id;  // two ids must never share one store folder
  if (bad) return core::fail(core::CoreError::invalid_input(fmt::format("\"{}\" isn't a valid version.", id)));
  return {};
}

core::Status plan_client_jar(const core::Paths& paths, DownloadPlan& plan, const VersionJson& version,
                             std::string_view game_version, const LocalSources& sources) {
  const std::string jar_id = version.jar.value_or(version.id);
  const auto target = paths.version_jar_path(jar_id);
  const Artifact* client = version.downloads && version.downloads->client ? &*version.downloads->client : nullptr;
  if (!client) {
    // The error_code overload doesn't throw, so a lookup that errors reads as an absent jar and
    // ends in client_missing.
    std::error_code ec;
    if (std::filesystem::exists(target, ec)) return {};
    return core::fail(client_missing(jar_id));
  }
  if (!client->url || client->url->empty()) return core::fail(client_missing(jar_id));

  core::DownloadItem item;
  item.urls = {*client->url};
  item.dest = target;
  item.size = client->size;
  // The store's jar of the game version is listed only when it isn't the destination itself.
  if (jar_id != game_version) item.local_sources.push_back(paths.version_jar_path(game_version));
  for (auto& p : game_jar_local_candidates(sources, jar_id)) item.local_sources.push_back(std::move(p));
  if (jar_id != game_version)
    for (auto& p : game_jar_local_candidates(sources, game_version)) item.local_sources.push_back(std::move(p));
  // A client without a hash is still planned, only without that check; a malformed hash fails
  // here, before the plan changes.
  if (client->sha1) item = VARU_TRY(core::download_expect_sha1(std::move(item), *client->sha1));
  push_download(plan, std::move(item));
  return {};
}

core::Status plan_logging_config(const core::Paths& paths, DownloadPlan& plan, const VersionJson& version,
                                 const LocalSources& sources) {
  if (!version.logging || !version.logging->client) return {};
  const LogConfigFile& file = version.logging->client->file;
  core::DownloadItem item;
  // Resolved before the id is joined to the local folders below, so an id such as
  // "../../escape.xml" never gets that far.
  item.dest = VARU_TRY(core::checked_relative_path(paths.log_configs_dir(), file.id));
  item.urls = {file.url};
  for (const auto& dir : sources.log_configs) item.local_sources.push_back(dir / file.id);
  item.size = file.size;
  item = VARU_TRY(core::download_expect_sha1(std::move(item), file.sha1));
  push_download(plan, std::move(item));
  return {};
}

}  // namespace varu::game
