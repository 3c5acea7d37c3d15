/*
 * Fetches a URL and parses its whole body as JSON, passing on either the document or an error.
 */
#include "core/http/json.h"

namespace varu::core {

Result<json::Document> http_get_body(const HttpClient& client, std::string_view url, const async::CancelToken* cancel) {
  HttpRequest request;
  request.url = std::string(url);
  const auto response = VARU_TRY(send_checked(client, request, cancel));
  auto doc = json::Document::parse(response.body);
  // Names the answer's URL, not the requested one.
  if (!doc) return fail(doc.error().to_core(response.url));
  return std::move(*doc);
}

}  // namespace varu::core
