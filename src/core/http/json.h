// JSON answers: reading a checked answer's body as a record or as a
// document, and the JSON GET.
#pragma once

#include <string_view>

#include "core/http/cache.h"
#include "core/http/client.h"
#include "core/json/document.h"

namespace varu::core {

// GET `url`, `send_checked`, then the whole body parsed as one JSON document
// (any JSON value), to be read through its `Value`s. Errors are `Json`
// {final URL, cause}.
Result<json::Document> http_get_body(const HttpClient& client, std::string_view url,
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
