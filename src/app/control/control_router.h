// The methods of the control endpoint, chosen by exact, case-sensitive name
// ("client_status", "client_launch", "client_stop"); any other name is
// `not_implemented` "The launcher has no method \"{}\".". Calls may run at
// the same time; nothing is kept between them.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "core/json/document.h"
#include "desktop/app.h"

namespace varu::app {

core::Result<nlohmann::json> control_router(desktop::App& app, std::string_view method,
                                            const std::optional<core::json::Value>& params);

}  // namespace varu::app
