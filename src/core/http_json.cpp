/*
 * Fetches a URL and turns the checked answer's body into one generic JSON value; the parser is
 * given the answer's own URL, not the requested one, to name in errors.
 */
#include "core/http_json.h"

#include <nlohmann/json.hpp>

namespace varu::core {

Result<json::ordered_json> read_json_value(const HttpResponse& response) {
  return json::parse_json(response.body, json::Duplicates::LastWins, response.url);
}

Result<json::ordered_json> http_get_body(const HttpClient& client, std::string_view url,
                                         const async::CancelToken* cancel) {
  HttpRequest request;
  request.url = std::string(url);
  auto response = VARU_TRY(send_checked(client, request, cancel));
  return read_json_value(response);
}

}  // namespace varu::core
