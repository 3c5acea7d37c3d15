/*
 * Resolves the Steward server jar and a list of Modrinth plugins to single files, downloads them
 * into a shared cache folder and places them in a server's content folder. Both install functions
 * keep the same order: choose a file, fetch it, then put it beneath the server's folder handle. A
 * failed choice becomes a note plus a not-installed entry in the caller's SourceNotes, and the
 * call still succeeds. Errors from placing files, and from plugin downloads, go straight back to
 * the caller.
 */
#include "dev/sources/plugin_install.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <system_error>

#include "base/ascii.h"
#include "base/percent.h"
#include "core/command_error.h"
#include "dev/records/settings.h"
#include "dev/sources/plugin_sources.h"
#include "dev/sources/server_setup.h"
#include "dev/sources/verified_download.h"

namespace varu::dev::sources {

namespace fs = std::filesystem;

namespace {

void set_adding_stage(const core::TaskHandle& task, std::string_view name) {
  task.set_stage({"adding", {{"name", std::string(name)}}, fmt::format("Adding {}", name)});
}

core::CoreError steward_unavailable(std::string message) {
  return core::CoreError::area("steward_unavailable", std::move(message));
}

// The name a plugin the launcher itself asks for goes by; any other by the
// id it was asked by.
std::string plugin_display_name(std::string_view id) {
  if (id == "plugmanx") return "PlugManX";
  return std::string(id);
}

core::CoreError plugin_not_found(std::string message) {
  return core::CoreError::area("dev_plugin_not_found", std::move(message));
}

// The Steward jar to install: the path and whether it came from the settings.
struct StewardJar {
  fs::path path;
  // Decides the placement in install_steward: true copies the jar, false lets it be hard-linked
  // from the cache.
  bool from_settings = false;
};

core::Result<StewardJar> choose_steward_jar(const DevSettings& settings, const DevNet& net,
                                            const fs::path& cache_dir, const core::TaskHandle& task) {
  // A jar named in the settings is final: if it can't be used, the choice fails here and no
  // release is looked up in its place.
  if (settings.steward_server_jar && !base::trim_ascii_space(*settings.steward_server_jar).empty()) {
    const fs::path jar(*settings.steward_server_jar);
    // With the error_code overload a failed status query doesn't throw but reads as "not a regular
    // file", so a folder and a missing path end in the same error.
    std::error_code ec;
    if (!fs::is_regular_file(jar, ec))
      return core::fail(steward_unavailable("The Steward jar set in the dev settings doesn't exist."));
    return StewardJar{jar, true};
  }
  auto release = find_latest_release(net.http, net.endpoints.base(core::Endpoint::GithubApi), settings.steward_repo);
  if (!release) return core::fail(steward_unavailable("Steward's release couldn't be fetched; set its jar in the dev settings."));
  const GithubAsset* asset = nullptr;
  // The first match wins, and both ends of the name count: "steward-server-1.2.0.jar" fits,
  // "steward-client-1.2.0.jar" fails on the prefix. The pointer leads into `release`, which has to
  // live until the download below.
  for (const auto& a : release->assets)
    if (a.name.starts_with("steward-server-") && a.name.ends_with(".jar")) {
      asset = &a;
      break;
    }
  if (!asset) return core::fail(steward_unavailable(fmt::format("Steward's latest release has no {}.", "server jar")));
  // A failed download leaves through this function's Result too, so install_steward reports it as
  // a note, unlike a failed plugin download.
  auto path = VARU_TRY(download_verified_file(cache_dir, *net.downloader, release_asset_file(*asset), task));
  return StewardJar{std::move(path), false};
}

// The file to fetch for a plugin, or why it can't be installed. `newest_note`
// is set when only a version for another game version was found.
core::Result<RemoteFile> choose_plugin_file(const DevNet& net, std::string_view plugin, ServerKind kind,
                                            std::string_view version, std::optional<std::string>& newest_note) {
  if (kind == ServerKind::Vanilla)
    return core::fail(core::CoreError::area("dev_plugins_unsupported", "Vanilla servers don't load plugins."));
  // The id goes into the request's path: one that would walk up the path asks for nothing.
  if (plugin.find_first_not_of('.') == std::string_view::npos)
    return core::fail(plugin_not_found(fmt::format("Modrinth has no project \"{}\".", plugin)));
  const std::string v2 = net.endpoints.url(core::Endpoint::ModrinthApi, "v2");
  auto versions = VARU_TRY(
      find_modrinth_plugin(net.http, modrinth_versions_query(v2, plugin, kind, std::string(version)), plugin));
  // The second query keeps the loaders and drops only the game version. A plugin without a version
  // for 1.21.4 gets an empty first list and then the front of the second.
  if (versions.empty()) {
    versions = VARU_TRY(find_modrinth_plugin(net.http, modrinth_versions_query(v2, plugin, kind, std::nullopt), plugin));
    if (versions.empty()) {
      std::string loaders;
      for (auto loader : modrinth_loaders(kind)) loaders += (loaders.empty() ? "" : "/") + std::string(loader);
      return core::fail(plugin_not_found(fmt::format("{} has no version for {}.", plugin, loaders)));
    }
    // Set before the file check below, so it may be filled in although the function then fails;
    // install_plugins reads it only after a success.
    newest_note = fmt::format("{}: no version lists Minecraft {}; installed its newest one", plugin, version);
  }
  // The front is taken as the newest version, so this relies on the order in which the list
  // arrives.
  const ModrinthVersion& chosen = versions.front();
  if (chosen.files.empty())
    return core::fail(plugin_not_found(fmt::format("{} {} has no file.", plugin, chosen.version_number)));
  // Starting at the first file means the pointer is never null and is already right when no file
  // is marked primary.
  const ModrinthFile* file = &chosen.files.front();
  for (const auto& f : chosen.files)
    if (f.primary) {
      file = &f;
      break;
    }
  RemoteFile remote{.size = file->size, .url = file->url, .name = file->filename};
  // Only one digest is kept, so a SHA-1 that disagrees with the SHA-512 beside it plays no part.
  if (file->hashes.sha512) remote.digest = ExpectedDigest{ExpectedDigest::Kind::Sha512, *file->hashes.sha512};
  else if (file->hashes.sha1) remote.digest = ExpectedDigest{ExpectedDigest::Kind::Sha1, *file->hashes.sha1};
  return remote;
}

}  // namespace

core::Status link_or_copy(const core::FolderHandle& server, const fs::path& source, const fs::path& relative) {
  // Two outcomes are kept apart: a real failure returns through VARU_TRY, while `false` stands for
  // a link leading out and is turned into the error that names it.
  const bool placed = VARU_TRY(server.place_file(relative, source, {.link = true}));
  if (!placed) return core::fail(server_link_out_error(server, relative));
  return {};
}

core::Status copy_into_place(const core::FolderHandle& server, const fs::path& source, const fs::path& relative) {
  // Empty options leave linking off, so the placed file has its own contents and a later rewrite
  // of `source` doesn't reach it.
  const bool placed = VARU_TRY(server.place_file(relative, source, {}));
  if (!placed) return core::fail(server_link_out_error(server, relative));
  return {};
}

std::vector<std::string_view> modrinth_loaders(ServerKind kind) {
  switch (kind) {
    case ServerKind::Paper: return {"paper", "spigot", "bukkit"};
    case ServerKind::Velocity: return {"velocity"};
    case ServerKind::Fabric: return {"fabric"};
    case ServerKind::Vanilla: return {};
  }
  // Reached only by a value outside the cases above, since each of them returns.
  return {};
}

std::string modrinth_versions_query(std::string_view modrinth_v2, std::string_view plugin, ServerKind kind,
                                    const std::optional<std::string>& game_version) {
  auto loaders = nlohmann::json::array();
  for (auto loader : modrinth_loaders(kind)) loaders.push_back(loader);
  std::string url = fmt::format("{}/project/{}/version?loaders={}", modrinth_v2,
                                base::percent_encode_component(plugin), base::percent_encode_component(loaders.dump()));
  // Only nullopt leaves the parameter out, which is how choose_plugin_file asks for any game
  // version. "1.21.4" adds &game_versions=%5B%221.21.4%22%5D.
  if (game_version)
    url += "&game_versions=" + base::percent_encode_component(nlohmann::json::array({*game_version}).dump());
  return url;
}

core::Status install_steward(DevManager& manager, const DevNet& net, const core::FolderHandle& server,
                             const fs::path& content, std::uint16_t port, const core::TaskHandle& task,
                             SourceNotes& notes) {
  set_adding_stage(task, "Steward");
  const DevSettings settings = dev_settings_snapshot(manager);
  auto jar = choose_steward_jar(settings, net, manager.dev_home() / "cache" / "plugins", task);
  // Returning success lets the caller go on without Steward; no config is written for it either.
  if (!jar) {
    notes.lines.push_back(fmt::format("Steward wasn't installed: {}", core::error_user_message(jar.error())));
    notes.not_installed.push_back({"Steward", core::command_error_from_core(jar.error())});
    return {};
  }
  const fs::path target = content / jar->path.filename();
  VARU_TRY_VOID(jar->from_settings ? copy_into_place(server, jar->path, target)
                                   : link_or_copy(server, jar->path, target));
  // Written only once the jar is in place: a refused placement has returned above.
  return write_steward_config(server, content, port);
}

core::Status install_plugins(DevManager& manager, const DevNet& net, const core::FolderHandle& server,
                             const fs::path& content, ServerKind kind, std::string_view version,
                             const std::vector<std::string>& plugins, const core::TaskHandle& task,
                             SourceNotes& notes) {
  const fs::path cache_dir = manager.dev_home() / "cache" / "plugins";
  // A Velocity version such as 3.4.0 numbers the proxy, not Minecraft, so it isn't used to filter
  // plugins.
  const std::string game_version = kind == ServerKind::Velocity ? std::string() : std::string(version);
  for (const auto& plugin : plugins) {
    set_adding_stage(task, plugin);
    // Declared inside the loop so that one plugin's note can't be reported for the next.
    std::optional<std::string> newest_note;
    auto file = choose_plugin_file(net, plugin, kind, game_version, newest_note);
    if (!file) {
      notes.lines.push_back(fmt::format("{} wasn't installed: {}", plugin, core::error_user_message(file.error())));
      // The entry carries the display name while the line above keeps the id as asked: "plugmanx"
      // in the note, "PlugManX" here.
      notes.not_installed.push_back({plugin_display_name(plugin), core::command_error_from_core(file.error())});
      continue;
    }
    if (newest_note) notes.lines.push_back(std::move(*newest_note));
    // A failure ends the whole call: plugins placed so far stay where they are and later ones
    // aren't tried.
    const auto cached = VARU_TRY(download_verified_file(cache_dir, *net.downloader, *file, task));
    VARU_TRY_VOID(link_or_copy(server, cached, content / cached.filename()));
  }
  return {};
}

}  // namespace varu::dev::sources
