// The client of the maker's service API handed to the feedback, poll and
// share-link calls: the base URL without trailing "/" (none when the
// service API is off) and the shared HTTP client.
#pragma once

#include <optional>
#include <string>

#include "core/http.h"

namespace varu::online {

struct ServiceApiClient {
  std::optional<std::string> base;
  core::HttpClient client;
};

// The client over `client`, the base without its trailing "/".
ServiceApiClient service_api_client(core::HttpClient client, std::optional<std::string> base);

}  // namespace varu::online
