// The HTTP implementation of UsageSender: POSTs one upload body to the
// service's usage-data endpoint and turns the answer into a SendOutcome.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/http/client.h"
#include "core/telemetry/telemetry.h"

namespace varu::core::telemetry {

class HttpUsageSender final : public UsageSender {
 public:
  HttpUsageSender(std::string url, HttpClient client, std::chrono::milliseconds time_limit = std::chrono::seconds(20));
  SendOutcome send(const std::string& body) override;
  const std::string& url() const { return url_; }
  const HttpClient& client() const { return client_; }
  std::chrono::milliseconds time_limit() const { return time_limit_; }

 private:
  std::string url_;
  HttpClient client_;
  std::chrono::milliseconds time_limit_;
};

// The sender for a service API base URL: the base without its trailing "/"
// followed by "/launcher/telemetry".
std::shared_ptr<HttpUsageSender> telemetry_url(HttpClient client, std::string_view api_base,
                                               std::chrono::milliseconds time_limit = std::chrono::seconds(20));

// A `Retry-After` value of whole seconds ("+30" included); nothing for a date
// or anything else.
std::optional<std::chrono::seconds> retry_after_seconds(std::string_view value);

}  // namespace varu::core::telemetry
