// JSON answers: reading a checked answer's body as a record or a generic
// JSON value, and the JSON GET.
#pragma once

#include <string_view>

#include "core/http.h"
#include "core/json/document.h"

namespace varu::core {

// Reads the whole body with `reader` (as json::read_document takes it).
// Errors are `Json` {final URL, cause}; an empty body is one.
template <class F>
auto read_json_response(const HttpResponse& response, F&& reader) {
  return json::read_document(response.body, response.url, std::forward<F>(reader));
}

// The body as one generic JSON value (a later duplicate key wins).
Result<json::ordered_json> read_json_value(const HttpResponse& response);

// GET `url`, `send_checked`, then `read_json_value`.
Result<json::ordered_json> http_get_body(const HttpClient& client, std::string_view url,
                                         const async::CancelToken* cancel = nullptr);

}  // namespace varu::core
