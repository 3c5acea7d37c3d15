// Hosts the signed documents' URL checks accept.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varu::core::security {

// The maker's download host: serves both signed documents and the managed
// mods. A host name without scheme or port.
std::string maker_download_host();

// Scheme, host and port the maker's download URLs must have: https on the
// default port, unless the endpoint is overridden with plain http on a
// loopback host (tests, local mirrors), whose scheme and port then count.
struct DownloadOrigin {
  std::string scheme;
  std::string host;
  std::optional<std::string> port;
};
DownloadOrigin maker_download_origin();

// The hosts a library replacement may come from, in the order the refusal
// sentence lists them; the maker's download host first.
std::vector<std::string> allowed_library_hosts();

}  // namespace varu::core::security
