#include "app/control/control_router.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/control/control_methods.h"

namespace varu::app {

core::Result<nlohmann::json> control_router(desktop::App& app, std::string_view method,
                                            const std::optional<core::json::Value>& params) {
  if (method == "client_status") return client_status(app);
  if (method == "client_launch") return client_launch(app, VARU_TRY(read_launch_request(params)));
  if (method == "client_stop") return client_stop(app, VARU_TRY(read_stop_request(params)));
  return core::fail(
      core::CoreError::area("not_implemented", fmt::format("The launcher has no method \"{}\".", method)));
}

}  // namespace varu::app
