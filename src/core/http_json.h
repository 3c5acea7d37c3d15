// JSON answers: reading a checked answer's body as a record or a generic
// JSON value, and the JSON GET.
#pragma once

#include <string_view>

#include "core/http.h"
#include "core/http_cache.h"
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

// The decode step of `get_cached` for a record: the body read as one JSON
// document with `reader`; failures are `Json` {URL}.
template <class F>
auto decode_json_record(F reader) {
  using T = typename std::invoke_result_t<F&, const json::Value&>::value_type;
  return Decode<T>([reader = std::move(reader)](std::string_view url, std::string_view body) -> Result<T> {
    return json::read_document(body, url, reader);
  });
}

}  // namespace varu::core
