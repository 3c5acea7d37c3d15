/*
 * Picks the mod jar a test client is launched with, from a jar path, a build folder or a GitHub
 * release, in that order. The jar lookup stops at the first source that is set, so a wrong path
 * ends in an error and not in a download. The version lookup knows only the two local sources and,
 * unlike the jar lookup, moves on when one of them yields no version. Nothing is kept between
 * calls: settings, endpoints and dev home all come in as arguments.
 */
#include "dev/spawn/steward_jar.h"

#include <fmt/format.h>

#include <system_error>

#include "core/command_error.h"
#include "core/log.h"
#include "core/secure_url.h"
#include "core/task.h"
#include "core/util/url_parts.h"
#include "core/util/utf8.h"
#include "dev/clients/client_mod_jars.h"
#include "dev/sources/plugin_sources.h"
#include "dev/sources/verified_download.h"
#include "dev/templates/client_jars.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_dev::spawn";

// A setting of text: none when empty or only white space, else trimmed.
std::optional<std::string> setting(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode(*value);
  if (trimmed.empty()) return std::nullopt;
  // Copied out, since `trimmed` is only a view into the caller's string.
  return std::string(trimmed);
}

// Keeps the code in one place: the ways of finding no jar differ in message and detail, not in
// what a caller matches on.
core::CoreError missing(std::string message, std::string detail) {
  return core::CoreError::area("steward_client_missing", std::move(message), {}, std::move(detail));
}

// The release's failure as the spawn reports it: `steward_client_missing`
// with the inner `steward_unavailable` message and detail as its detail.
core::CoreError release_missing(std::string_view inner_message, std::string_view inner_detail) {
  // The user reads the same advice whatever went wrong with the release; the cause moves to the
  // detail, as in "Steward's latest release has no client mod for Minecraft 1.20.1.:
  // varu-launcher/steward v2.0".
  return missing("Steward's client mod wasn't found: set its jar or its build folder in the dev settings.",
                 fmt::format("{}: {}", inner_message, inner_detail));
}

// The release's assets come from outside and the jar runs in every client:
// https only, or plain http to loopback while the API itself is a loopback
// override (a test's or a mirror's).
bool asset_url_allowed(const core::Endpoints& endpoints, std::string_view url) {
  if (core::is_https_url(url)) return true;
  const std::string& api = endpoints.base(core::Endpoint::GithubApi);
  return !core::is_https_url(api) && core::is_secure_url(api) && core::is_secure_url(url);
}

core::Result<fs::path> release_jar(const DevNet& net, const DevSettings& settings, const fs::path& dev_home,
                                   std::string_view minecraft) {
  auto release =
      sources::find_latest_release(net.http, net.endpoints.base(core::Endpoint::GithubApi), settings.steward_repo);
  if (!release) {
    return core::fail(release_missing("Steward's release couldn't be fetched; set its jar in the dev settings.",
                                      core::error_detail(release.error()).value_or("")));
  }
  // The "+" and ".jar" pin the whole version: "1.21" gives "+1.21.jar", which doesn't match a name
  // ending in "+1.21.4.jar".
  const std::string suffix = fmt::format("+{}.jar", minecraft);
  const sources::GithubAsset* asset = nullptr;
  for (const auto& a : release->assets) {
    // Server jars share the "steward-" prefix, so they need their own exclusion. A name ending in
    // "-sources.jar" already fails the suffix; the last test catches "-sources" anywhere before
    // it. The first match in the release's order wins.
    if (a.name.starts_with("steward-") && !a.name.starts_with("steward-server-") && a.name.ends_with(suffix) &&
        a.name.find("-sources") == std::string::npos) {
      // Points into `release->assets`, so `release` must stay alive and unchanged until the
      // download call has its file.
      asset = &a;
      break;
    }
  }
  if (!asset) {
    return core::fail(release_missing(
        fmt::format("Steward's latest release has no {}.", fmt::format("client mod for Minecraft {}", minecraft)),
        fmt::format("{} {}", settings.steward_repo, release->tag_name)));
  }
  // Must come before the download, so that a refused address is never requested.
  if (!asset_url_allowed(net.endpoints, asset->browser_download_url)) {
    return core::fail(missing("Steward's client mod wasn't found: set its jar or its build folder in the dev settings.",
                              asset->browser_download_url));
  }
  auto task = core::create_detached_task("dev_client_steward");
  return sources::download_verified_file(dev_home / "cache" / "mods", *net.downloader,
                                         sources::release_asset_file(*asset), task.handle);
}

}  // namespace

std::optional<fs::path> find_client_jar(const fs::path& folder, const std::optional<std::string>& minecraft) {
  return pick_jar(find_jars(folder, is_steward_client_jar_name), minecraft);
}

core::Result<std::string> client_version_from_steward(const DevSettings& settings) {
  if (settings.steward_client_jar) {
    // Reads the version from the path alone; the jar needn't exist. A name without a version falls
    // through to the folder.
    if (auto version = jar_minecraft_version(fs::path(*settings.steward_client_jar))) return *version;
  }
  if (const auto dir = setting(settings.steward_client_dir)) {
    // With no version asked for, the best jar of the whole folder decides.
    if (const auto jar = find_client_jar(*dir, std::nullopt)) {
      if (auto version = jar_minecraft_version(*jar)) return *version;
    }
  }
  return core::fail(core::CoreError::area("dev_client_version",
                                          "Say which Minecraft version the clients run (`version`): the target isn't "
                                          "a dev server and no Steward client jar says."));
}

core::Result<fs::path> steward_client_jar(const DevNet& net, const DevSettings& settings, const fs::path& dev_home,
                                          std::string_view minecraft) {
  // Called on the spot, so that every return inside it meets at the single log line below.
  auto chosen = [&]() -> core::Result<fs::path> {
    if (const auto jar_setting = setting(settings.steward_client_jar)) {
      const fs::path jar(*jar_setting);
      std::error_code ec;
      // The `error_code` overload doesn't throw; a path that can't be examined is reported as
      // missing too.
      if (!fs::exists(jar, ec))
        return core::fail(missing("The Steward client jar set in the dev settings doesn't exist.", jar.string()));
      // Only a version that is present and different is refused: a jar named without one is taken
      // for any Minecraft version.
      if (const auto version = jar_minecraft_version(jar); version && *version != minecraft) {
        return core::fail(core::CoreError::area(
            "steward_client_version",
            fmt::format("The Steward client jar set in the dev settings is for Minecraft {}, not {}.", *version,
                        minecraft),
            {}, jar.string()));
      }
      return jar;
    }
    if (const auto dir = setting(settings.steward_client_dir)) {
      auto jar = find_client_jar(*dir, std::string(minecraft));
      if (!jar) {
        return core::fail(missing(
            fmt::format("The Steward folder set in the dev settings has no client jar for Minecraft {}.", minecraft),
            fmt::format("{}: no steward-*+{}.jar here nor in its build/libs folders", *dir, minecraft)));
      }
      return std::move(*jar);
    }
    return release_jar(net, settings, dev_home, minecraft);
  }();
  if (chosen) core::log::info(kTarget, "test clients: Steward's client mod {}", chosen->string());
  return chosen;
}

}  // namespace varu::dev
