// The client of the maker's service API handed to the feedback, poll and
// share-link calls: the base URL without trailing "/" (none when the
// service API is off) and the shared HTTP client; and the one send routine
// of those calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/http/client.h"

namespace varu::online {

struct ServiceApiClient {
  std::optional<std::string> base;
  core::HttpClient client;
};

// The client over `client`, the base without its trailing "/".
ServiceApiClient service_api_client(core::HttpClient client, std::optional<std::string> base);

// An answer of the service, body read.
struct ServiceAnswer {
  std::uint16_t status = 0;
  std::string body;
  std::string url;  // the request URL, for messages
  std::optional<std::uint64_t> retry_after;  // seconds, when the answer gave a number
};

inline constexpr std::size_t kServiceBodyLimit = 4 << 20;

// One request to the service. With a body, Content-Type is `content_type`
// (one header, whatever `headers` hold); Accept "application/json" goes out
// unless `accept_json` is false. `headers` are added after those.
struct ServiceRequest {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> body;
  std::string content_type = "application/json";
  bool accept_json = true;
  core::HttpHeaders headers;
  // The whole exchange, connecting to the last body byte.
  std::chrono::milliseconds limit{20000};
};

// Sends `request` and reads the answer, any status, within its limit. A
// service that was reached and ran past the limit is `network_timed_out`
// "{host} took too long to answer. Try again later."; another transport
// failure is `network` with the request URL (and the status once it came);
// a body over 4 MiB is `invalid_data` "the answer is too large".
core::Result<ServiceAnswer> service_send(const core::HttpClient& client, ServiceRequest request);

// The same for a JSON body (or none), with Accept "application/json".
core::Result<ServiceAnswer> service_send(const core::HttpClient& client, std::string method, std::string url,
                                         std::optional<std::string> json_body, std::chrono::seconds limit,
                                         const core::HttpHeaders& headers = {});

// "HTTP {status} from {url}: {the body's first 300 characters}", invalid
// UTF-8 replaced: the detail of a refused call.
std::string service_error_detail(const ServiceAnswer& answer);

}  // namespace varu::online
