// The application's fixed configuration: product, identifier, the one main
// window (hidden at start, no system decorations), the page's content
// security policy, the asset scope and the framework commands the page may
// use.
#pragma once

#include <string>

#include "desktop/app.h"

namespace varu::app {

inline constexpr const char* kProductName = "Varu Launcher";

desktop::AppConfig app_config(std::string icon_png);
desktop::ContentSecurityPolicy content_security_policy();
desktop::Permissions front_end_permissions();

}  // namespace varu::app
