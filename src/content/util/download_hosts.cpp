/*
 * Decides from the endpoints table passed in whether a host is on a short exact list and whether a
 * URL's scheme and host allow a fetch. Nothing is cached, so an override counts from the next
 * call.
 */
#include "content/util/download_hosts.h"

#include "core/util/url_parts.h"

namespace varu::content {

namespace {

std::string host_of(std::string_view url) {
  auto parts = core::parse_url_parts(url);
  return parts ? parts->host : std::string();
}

// The four trusted hosts, Modrinth's file host first.
std::array<std::string, 4> trusted_download_hosts(const core::Endpoints& endpoints) {
  return {host_of(endpoints.base(core::Endpoint::ModrinthCdn)), "github.com", "raw.githubusercontent.com",
          "gitlab.com"};
}

}  // namespace

bool is_trusted_download_host(std::string_view host, const core::Endpoints& endpoints) {
  // The list's first entry is empty when the file host's address can't be parsed; an empty `host`
  // would match it.
  if (host.empty()) return false;
  for (const std::string& trusted : trusted_download_hosts(endpoints))
    if (host == trusted) return true;
  return false;
}

bool is_secure_download_url(std::string_view url, const core::Endpoints& endpoints) {
  auto parts = core::parse_url_parts(url);
  if (!parts || parts->host.empty()) return false;
  if (parts->scheme == "https") return true;
  if (parts->scheme != "http" || !core::is_loopback_host(parts->host)) return false;
  // Needs the override as well as the loopback address.
  return endpoints.overridden(core::Endpoint::ModrinthCdn) &&
         core::is_loopback_host(host_of(endpoints.base(core::Endpoint::ModrinthCdn)));
}

}  // namespace varu::content
