// The service API client of the commands (`online::ServiceApiClient`,
// registered by the set-up step) and `ShareLinksState`, the managed state of
// the share-link commands.
#pragma once

#include "desktop/app.h"
#include "online/service_api.h"
#include "online/share_links/links.h"

namespace varu::app {

using online::service_api_client;
using online::ServiceApiClient;

// The service address and client, the cache of opened links, the usage
// reporter and the deletion lock.
using ShareLinksState = online::ShareLinks;

// Registers `ShareLinksState` from `CoreState`, `Telemetry` and the process's
// service API base URL; `CoreState` and `Telemetry` must be registered. A state
// already registered stays.
void init_online_endpoints(desktop::App& app);

}  // namespace varu::app
