// The service API client handed to the feedback, poll and share-link
// commands (their `api` argument): the base URL without trailing "/" (or
// none when the service API is off) and the shared HTTP client; and
// `ShareLinksState`, the managed state of the share-link commands.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/async/mutex.h"
#include "core/http.h"
#include "core/telemetry/telemetry.h"
#include "desktop/app.h"

namespace varu::app {

struct ServiceApiClient {
  std::optional<std::string> base;
  core::HttpClient client;
};

ServiceApiClient service_api_client(core::HttpClient client, std::optional<std::string> base);

struct ShareLinksState {
  explicit ShareLinksState(ServiceApiClient client) : api(std::move(client)) {}
  ServiceApiClient api;
  std::mutex links_mutex;
  std::map<std::string, std::string> links;  // filled by the share-link commands
  std::shared_ptr<core::telemetry::Telemetry> telemetry;
  core::async::RwLock<std::optional<std::string>> current;
};

// Registers `ShareLinksState` from `CoreState`, `Telemetry` and the process's
// service API base URL; `CoreState` and `Telemetry` must be registered. A state
// already registered stays.
void init_online_endpoints(desktop::App& app);

}  // namespace varu::app
