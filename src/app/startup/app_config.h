// The application's fixed configuration: product, identifier, the one main
// window (hidden at start, no system decorations), the page's content
// security policy, the asset scope and the framework commands the page may
// use.
#pragma once

#include <string>

#include "desktop/app.h"

namespace varu::app {

inline constexpr const char* kProductName = "Varu Launcher";

// The minisign public key update packages must be signed with: the base64
// text of the two-line key file. The maker keeps the secret half offline.
inline constexpr const char* kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTVEOTc0MTZCMDE3QUVBOQpSV1Nwcmhld0ZuVFpsZEV0WUNJQzlJSGZBQVBh"
    "cVBZSTY0QzhKdDk0TmRKRXJtcXczeGdYeXdBMwo=";

desktop::AppConfig app_config(std::string icon_png);
desktop::ContentSecurityPolicy content_security_policy();
desktop::Permissions front_end_permissions();

}  // namespace varu::app
