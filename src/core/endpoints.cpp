/*
 * Gives each outside service a base URL and decides whether a URL may serve as a base or belongs
 * to a service. A constant table holds the built-in bases; an Endpoints value starts as a copy of
 * them, and from_env or set then replaces single entries and marks them as overridden. The table
 * and both arrays are indexed by the enum's number, so they must agree on its order. Environment
 * values and the URLs given to owns pass through the same is_secure_url rule.
 */
#include "core/endpoints.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "base/ascii.h"
#include "core/log.h"
#include "core/secure_url.h"
#include "core/util/url_join.h"
#include "core/util/url_parts.h"

namespace varu::core {

namespace {

// Row i must hold the enumerator whose value is i, because endpoint_info indexes by position and
// doesn't compare ids. A row left out would still compile: the array would end in a zeroed row
// whose id is MojangMeta, and builtin would then overwrite that base with an empty string.
constexpr std::array<EndpointInfo, kEndpointCount> kTable{{
    {Endpoint::MojangMeta, "mojang_meta", "VARU_MOJANG_META_URL", "https://piston-meta.mojang.com"},
    {Endpoint::MojangData, "mojang_data", "VARU_MOJANG_DATA_URL", "https://piston-data.mojang.com"},
    {Endpoint::MojangLibraries, "mojang_libraries", "VARU_MOJANG_LIBRARIES_URL", "https://libraries.minecraft.net"},
    {Endpoint::MojangResources, "mojang_resources", "VARU_MOJANG_RESOURCES_URL",
     "https://resources.download.minecraft.net"},
    {Endpoint::FabricMeta, "fabric_meta", "VARU_FABRIC_META_URL", "https://meta.fabricmc.net"},
    {Endpoint::QuiltMeta, "quilt_meta", "VARU_QUILT_META_URL", "https://meta.quiltmc.org"},
    {Endpoint::ForgeMaven, "forge_maven", "VARU_FORGE_MAVEN_URL", "https://maven.minecraftforge.net"},
    {Endpoint::NeoForgeMaven, "neoforge_maven", "VARU_NEOFORGE_MAVEN_URL", "https://maven.neoforged.net"},
    {Endpoint::ForgeFiles, "forge_files", "VARU_FORGE_FILES_URL", "https://files.minecraftforge.net"},
    {Endpoint::ModrinthApi, "modrinth_api", "VARU_MODRINTH_API_URL", "https://api.modrinth.com"},
    {Endpoint::ModrinthCdn, "modrinth_cdn", "VARU_MODRINTH_CDN_URL", "https://cdn.modrinth.com"},
    {Endpoint::ModrinthSite, "modrinth_site", "VARU_MODRINTH_SITE_URL", "https://modrinth.com"},
    {Endpoint::MicrosoftLogin, "microsoft_login", "VARU_MICROSOFT_LOGIN_URL", "https://login.microsoftonline.com"},
    {Endpoint::XboxUserAuth, "xbox_user_auth", "VARU_XBOX_USER_AUTH_URL", "https://user.auth.xboxlive.com"},
    {Endpoint::XboxXsts, "xbox_xsts", "VARU_XBOX_XSTS_URL", "https://xsts.auth.xboxlive.com"},
    {Endpoint::MinecraftServices, "minecraft_services", "VARU_MINECRAFT_SERVICES_URL",
     "https://api.minecraftservices.com"},
    {Endpoint::MinecraftSession, "minecraft_session", "VARU_MINECRAFT_SESSION_URL", "https://sessionserver.mojang.com"},
    {Endpoint::MinecraftTextures, "minecraft_textures", "VARU_MINECRAFT_TEXTURES_URL", "https://textures.minecraft.net"},
    {Endpoint::Adoptium, "adoptium", "VARU_ADOPTIUM_URL", "https://api.adoptium.net/v3"},
    {Endpoint::Minetric, "minetric", "VARU_MINETRIC_URL", "https://api.minetric.net"},
    {Endpoint::PapermcFill, "papermc_fill", "VARU_PAPERMC_FILL_URL", "https://fill.papermc.io/v3"},
    {Endpoint::GithubApi, "github_api", "VARU_GITHUB_API_URL", "https://api.github.com"},
    {Endpoint::MakerDownloads, "maker_downloads", "VARU_MAKER_DOWNLOADS_URL", "https://downloads.varulauncher.com"},
    {Endpoint::LogPaste, "log_paste", "VARU_LOG_PASTE_URL", "https://logs.varulauncher.com", "Varu's log service"},
    {Endpoint::MakerSite, "maker_site", "", "https://varulauncher.com"},
    {Endpoint::Avatars, "avatars", "", "https://avatars.varulauncher.com"},
    {Endpoint::ApiProduction, "api_production", "", "https://api.varulauncher.com"},
    {Endpoint::ApiStaging, "api_staging", "", "https://api.staging.varulauncher.com"},
    {Endpoint::ApiLocal, "api_local", "", "http://127.0.0.1:4001"},
}};

std::string trim_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::span<const EndpointInfo> endpoint_table() { return kTable; }

// There is no range check, so Endpoint::Count must not be passed: it would index one past the last
// row.
const EndpointInfo& endpoint_info(Endpoint id) { return kTable[static_cast<std::size_t>(id)]; }

bool is_loopback_host(std::string_view host) {
  // URLs write IPv6 hosts in brackets; both "[::1]" and "::1" reach the comparison below as "::1".
  // The size test comes first because front and back need a non-empty view.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // This is the one IPv6 spelling accepted; a longer form of the same address falls through to the
  // IPv4 parse and fails there.
  if (host == "::1") return true;
  const std::string lower = base::lower_ascii(host);
  if (lower == "localhost") return true;
  in_addr addr{};
  if (inet_pton(AF_INET, lower.c_str(), &addr) == 1) return (ntohl(addr.s_addr) >> 24) == 127;
  return false;
}

std::optional<std::string> accepted_base_url(std::string_view value) {
  if (!is_secure_url(value)) return std::nullopt;
  return trim_trailing_slashes(std::string(value));
}

Endpoints Endpoints::builtin() {
  Endpoints e;
  for (const auto& info : kTable) e.bases_[index(info.id)] = std::string(info.builtin);
  return e;
}

Endpoints Endpoints::from_env() {
  Endpoints e = builtin();
  for (const auto& info : kTable) {
    if (info.env.empty()) continue;
    // getenv needs a terminated string, which a string_view doesn't promise, hence the temporary.
    const char* raw = std::getenv(std::string(info.env).c_str());
    // A variable set to nothing counts as unset and gives no warning.
    if (!raw || !*raw) continue;
    if (auto base = accepted_base_url(raw)) {
      e.bases_[index(info.id)] = std::move(*base);
      e.overridden_[index(info.id)] = true;
    } else {
      log::warn("varu_core::http", "{}={} isn't an https URL or a loopback http URL; using {}", info.env, raw,
                info.builtin);
    }
  }
  return e;
}

const Endpoints& Endpoints::process() {
  // Initialized on the first call, once even with several threads; later changes to the
  // environment have no effect here.
  static const Endpoints endpoints = from_env();
  return endpoints;
}

Endpoints& Endpoints::set(Endpoint id, std::string base) {
  // The base is trimmed but not checked. One that is plain http on an outside host would be
  // stored, yet owns would refuse every URL for it.
  bases_[index(id)] = trim_trailing_slashes(std::move(base));
  overridden_[index(id)] = true;
  return *this;
}

std::string Endpoints::url(Endpoint id, std::string_view path) const { return url_join(base(id), path); }

bool Endpoints::owns(Endpoint id, std::string_view url) const {
  auto base = parse_url_parts(bases_[index(id)]);
  auto target = parse_url_parts(url);
  if (!base || !target || target->host.empty()) return false;
  // Whole components are compared, so a host that merely begins with the base's host doesn't
  // match. The path plays no part.
  if (target->scheme != base->scheme || target->host != base->host || target->port != base->port) return false;
  return is_secure_url(url);
}

bool is_secure_url(std::string_view url) {
  auto parts = parse_url_parts(url);
  if (!parts || parts->host.empty()) return false;
  return parts->scheme == "https" || (parts->scheme == "http" && is_loopback_host(parts->host));
}

}  // namespace varu::core
