// The methods of the control endpoint, one row each, chosen by exact,
// case-sensitive name ("client_status", "client_launch", "client_stop"); any
// other name is `not_implemented` "The launcher has no method \"{}\".". The
// params are read strictly, whole as the method's request record. Every
// answer's objects list their keys in ascending byte order. Calls may run at
// the same time; nothing is kept between them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

#include "core/error.h"
#include "core/json/params.h"
#include "desktop/app.h"

namespace varu::app {

core::Result<core::json::ordered_json> control_router(desktop::App& app, std::string_view method,
                                                      const core::json::Params& params);

}  // namespace varu::app
