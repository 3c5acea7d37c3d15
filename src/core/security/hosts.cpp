#include "core/security/hosts.h"

#include "core/endpoints.h"
#include "core/util/url_parts.h"

namespace varu::core::security {
namespace {

// The host of an endpoint's base URL, so an override moves the check with it.
std::string endpoint_host(Endpoint id) {
  auto url = parse_url_parts(Endpoints::process().base(id));
  return url ? url->host : std::string();
}

}  // namespace

std::string maker_download_host() { return endpoint_host(Endpoint::MakerDownloads); }

DownloadOrigin maker_download_origin() {
  auto base = parse_url_parts(Endpoints::process().base(Endpoint::MakerDownloads));
  if (base && base->scheme == "http" && is_loopback_host(base->host)) return {"http", base->host, base->port};
  return {"https", base ? base->host : std::string(), std::nullopt};
}

std::vector<std::string> allowed_library_hosts() {
  return {
      maker_download_host(),
      endpoint_host(Endpoint::MojangLibraries),
      endpoint_host(Endpoint::MojangData),
      "launcher.mojang.com",
      "repo1.maven.org",
      "repo.maven.apache.org",
      "maven.fabricmc.net",
      "maven.quiltmc.org",
      endpoint_host(Endpoint::NeoForgeMaven),
      endpoint_host(Endpoint::ForgeMaven),
  };
}

}  // namespace varu::core::security
