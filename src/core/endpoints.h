// The endpoints table: every outside base URL the launcher talks to, in one
// place. Each entry may be overridden by its own environment variable
// (`VARU_<NAME>_URL`, for tests and mirrors) and replaced at construction in
// tests. Checks that a URL belongs to a service (`owns`) read the same table,
// so an override moves the check with it.
//
// An override must be an https URL, or a plain http URL of a loopback host
// (127.0.0.0/8, localhost, [::1]); anything else is ignored with a warning.
//
// The service API's built-in addresses are here too, without a variable of
// their own: `VARU_API_URL` keeps its own meaning and is read by the service
// client. The content manifest always comes from its built-in address
// (`VARU_CONTENT_MANIFEST_URL` has no effect).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varu::core {

enum class Endpoint : std::size_t {
  MojangMeta,         // version manifest, version documents, Java runtime index
  MojangData,         // client and server jars
  MojangLibraries,    // game libraries
  MojangResources,    // asset objects
  FabricMeta,
  QuiltMeta,
  ForgeMaven,
  NeoForgeMaven,
  ForgeFiles,         // Forge's promotions list
  ModrinthApi,
  ModrinthCdn,        // Modrinth's file host
  ModrinthSite,       // Modrinth's website (links to user and organization pages)
  MicrosoftLogin,
  XboxUserAuth,
  XboxXsts,
  MinecraftServices,
  MinecraftSession,   // the game's session server (public profiles)
  MinecraftTextures,  // the game's texture host (skins and capes)
  Adoptium,           // Adoptium API v3 (Java runtimes)
  Minetric,           // the Minetric server directory
  PapermcFill,        // PaperMC's Fill API v3 (Paper and Velocity builds)
  GithubApi,          // GitHub's REST API (the latest release of a repository)
  MakerDownloads,     // signed documents and managed mods
  LogPaste,           // the log-paste service shared game logs go to
  MakerSite,          // named in the User-Agent; presence's download button
  Avatars,            // player heads by UUID, shown by presence (nothing fetches them)
  ApiProduction,
  ApiStaging,
  ApiLocal,
  Count,
};

inline constexpr std::size_t kEndpointCount = static_cast<std::size_t>(Endpoint::Count);

struct EndpointInfo {
  Endpoint id;
  std::string_view name;     // lower snake case
  std::string_view env;      // overriding variable, empty when none
  std::string_view builtin;  // the built-in base URL, without a trailing "/"
  std::string_view label = {};  // the service's name in messages, where one names it
};

// The whole table, in the order of `Endpoint`.
std::span<const EndpointInfo> endpoint_table();
const EndpointInfo& endpoint_info(Endpoint id);

// The path of the game's version manifest under `MojangMeta`.
inline constexpr std::string_view kVersionManifestPath = "/mc/game/version_manifest_v2.json";

class Endpoints {
 public:
  // The built-in addresses, no environment read.
  static Endpoints builtin();
  // The built-in addresses with the environment's accepted overrides.
  static Endpoints from_env();
  // `from_env`, read once per process.
  static const Endpoints& process();

  // Replaces one base (tests). Trailing "/" are removed.
  Endpoints& set(Endpoint id, std::string base);

  const std::string& base(Endpoint id) const { return bases_[index(id)]; }
  // `base` joined with `path` by `url_join`.
  std::string url(Endpoint id, std::string_view path) const;
  bool overridden(Endpoint id) const { return overridden_[index(id)]; }

  // True when `url` is served by the endpoint: same scheme, host (without
  // case) and port as its base, and https unless the base itself is plain
  // http on a loopback host.
  bool owns(Endpoint id, std::string_view url) const;

 private:
  static std::size_t index(Endpoint id) { return static_cast<std::size_t>(id); }
  std::array<std::string, kEndpointCount> bases_;
  std::array<bool, kEndpointCount> overridden_{};
};

// An accepted override value (https, or http on a loopback host), without
// its trailing "/"; nothing for anything else.
std::optional<std::string> accepted_base_url(std::string_view value);

// True for 127.0.0.0/8, "localhost" (any case) and "::1" / "[::1]".
bool is_loopback_host(std::string_view host);

}  // namespace varu::core
