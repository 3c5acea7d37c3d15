// The hosts a modpack may download from without asking, and the one rule
// for whether a download URL from outside is secure enough to fetch.
//
// Trusted: Modrinth's file host (the endpoints table's, so an override of
// its address moves it), GitHub, GitHub's raw content and GitLab, compared
// exactly on the lowercase host without its port; subdomains and look-alikes
// are foreign.
//
// Secure: https with a host, or plain http to a loopback host while the
// endpoints table points Modrinth's file host at a loopback address (tests
// and mirrors only).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/endpoints.h"

namespace varu::content {

// `host` (lowercase, no port) is one of the four.
bool is_trusted_download_host(std::string_view host, const core::Endpoints& endpoints);

bool is_secure_download_url(std::string_view url, const core::Endpoints& endpoints);

}  // namespace varu::content
