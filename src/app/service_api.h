// The service API client of the commands (`online::ServiceApiClient`,
// registered by the set-up step) and `ShareLinksState`, the managed state of
// the share-link commands.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.h"
#include "core/async/mutex.h"
#include "core/http.h"
#include "core/telemetry/telemetry.h"
#include "desktop/app.h"
#include "online/service_api.h"

namespace varu::app {

using online::service_api_client;
using online::ServiceApiClient;

struct ShareLinksState {
  explicit ShareLinksState(ServiceApiClient client) : api(std::move(client)) {}
  ServiceApiClient api;
  base::Guarded<std::map<std::string, std::string>> links;  // filled by the share-link commands
  std::shared_ptr<core::telemetry::Telemetry> telemetry;
  core::async::RwLock<std::optional<std::string>> current;
};

// Registers `ShareLinksState` from `CoreState`, `Telemetry` and the process's
// service API base URL; `CoreState` and `Telemetry` must be registered. A state
// already registered stays.
void init_online_endpoints(desktop::App& app);

}  // namespace varu::app
