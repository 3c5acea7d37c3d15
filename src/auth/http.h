// The sign-in services' HTTP layer: one record for every answer (`HttpReply`),
// the send of one request, the short safe text of an error body, the detail
// text of a refused answer, the JSON POST builder and the endpoints record
// with the services' URLs, the Microsoft client id and the retry delays.
//
// Bodies and authorization headers of sign-in requests carry secrets: `send`
// wipes them once the request is done, and URLs are kept without their query
// wherever they can reach an error or a log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/async/cancel_token.h"
#include "core/endpoints.h"
#include "core/error.h"
#include "core/http/client.h"

namespace varu::auth::http {

struct HttpReply {
  std::string body;
  std::string url;  // without its query
  std::optional<std::string> request_id;  // "x-minecraft-request-id"
  std::uint16_t status = 0;
  bool json = false;
};

struct Endpoints {
  std::string authorize;
  std::string token;
  std::string devicecode;
  std::string user_authenticate;
  std::string xsts_authorize;
  std::string minecraft;
  std::string session;
  std::string textures;  // the texture host's base URL
  std::vector<std::chrono::milliseconds> retry_delays{std::chrono::seconds(1), std::chrono::seconds(4),
                                                      std::chrono::seconds(15)};
  std::optional<std::string> client_id;
  std::chrono::milliseconds sign_in_wait{std::chrono::seconds(600)};
  // The length of one second of the device-code poll's waits (tests shorten it).
  std::chrono::milliseconds poll_second{std::chrono::seconds(1)};

  // From the process's endpoints table and the configured client id.
  static Endpoints from(const core::Endpoints& table);
  static Endpoints from(const core::Endpoints& table, std::optional<std::string> client_id);
};

// The URL fields made from the service bases (Microsoft identity platform,
// Xbox user authentication, XSTS, Minecraft services, session server).
Endpoints endpoints(std::string_view microsoft, std::string_view xbox_user, std::string_view xsts,
                    std::string_view minecraft, std::string_view session);

// What a sign-in request goes out through.
struct Context {
  core::HttpClient client;
  Endpoints endpoints;
  const core::async::CancelToken* cancel = nullptr;
};

// Sends and reads the whole answer; any status is an answer. A transport
// failure is `Network` {url without query, source}. The request's body and
// header values are wiped afterwards.
core::Result<HttpReply> send(const Context& ctx, core::HttpRequest request);

std::string url_without_query(std::string_view url);
// The body as one short line: HTML reduced to its words, secrets masked, at
// most 300 characters (then "…").
std::string body_text(const HttpReply& reply);
// "HTTP {} from {}", " (request {})", ": " and the body text.
std::string with_request_id(const HttpReply& reply);

}  // namespace varu::auth::http
