/*
 * Builds the share-links state from the registered core and telemetry states and gives it to the
 * app.
 */
#include "app/service_api.h"

#include "app/api_environment.h"
#include "app/core_state.h"

namespace varu::app {

void init_online_endpoints(desktop::App& app) {
  auto core = app.state().get<CoreState>();
  auto base = api_base_url(api_environment());
  auto telemetry = app.state().get<core::telemetry::Telemetry>();
  auto state = std::make_shared<ShareLinksState>(service_api_client(core->http().client, std::move(base)));
  // Set before `manage`, so the state is complete once others can get it.
  state->telemetry = std::move(telemetry);
  app.state().manage(std::move(state));
}

}  // namespace varu::app
