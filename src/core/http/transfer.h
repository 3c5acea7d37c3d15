// One transfer's state as libcurl's callbacks see it, and the steps shared
// by the client's and the sessions' transfers: setting a handle up for a
// request and reading the answer once the transfer ended.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/async/cancel_token.h"
#include "core/http/client.h"
#include "core/http/sockets.h"

namespace varu::core::internal {

// The state of one transfer, seen by libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const HttpClient::HeadFn* on_head = nullptr;
  const HttpClient::ChunkFn* on_chunk = nullptr;
  HttpHeaders headers;
  std::optional<HttpHead> head;
  bool stopped = false;
  bool body_started = false;
  bool head_received = false;      // the blank line after a final (not 1xx) answer's headers
  bool interim = false;            // the answer being read is a 1xx
  std::uint64_t body_bytes = 0;    // of the final answer, as received
  HttpSockets* sockets = nullptr;  // of the cache the connection comes from
  bool unacked = false;            // body bytes came, and more are to come
  std::exception_ptr fault;

  HttpHead make_head();

  // Delivers the head once; false when the caller wants no body.
  bool deliver_head();

  // Acknowledges what the connection received at once when body bytes came
  // and more are to come; called once the library read what there was. The
  // kernel delays the acknowledgement of a request's answer (up to 40 ms),
  // and a server that sends without TCP_NODELAY holds the short last piece
  // of a body until what it sent before is acknowledged: a body that ends
  // just past a full segment would otherwise wait out the delay before its
  // last bytes come.
  void ack_received();

  static std::size_t on_header_line(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self);
};

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Whether a request sends a body (its size and bytes set on the handle).
bool sends_body(const HttpRequest& request);

// Sets `e` up for `request` with connections, DNS answers and TLS sessions
// from `share` (whose sockets `sockets` records), its answer going to `t`;
// the header lines are kept in `header_list` and the library's error text in
// `errbuf`, both of which must outlive the transfer. A failure when the request can't be made.
std::optional<HttpFailure> prepare_transfer(CURL* e, CURLSH* share, HttpSockets& sockets, const HttpClientConfig& cfg,
                                            const HttpRequest& request, Transfer& t, HeaderList& header_list,
                                            char* errbuf);

// What `prepare_transfer` sets that isn't the same for a request its kept
// handle was set up for: the error buffer, the share, the body, the answer's
// state.
void rebind_transfer(CURL* e, CURLSH* share, HttpSockets& sockets, const HttpRequest& request, Transfer& t,
                     char* errbuf);

// The answer of a transfer of `url` that ended with `result` (or was
// stopped by a cancellation, `cancelled`), once its handle left the multi
// handle. Rethrows what a callback threw.
std::expected<HttpHead, HttpFailure> conclude_transfer(Transfer& t, CURLcode result, bool cancelled,
                                                       const async::CancelToken* cancel, const std::string& url,
                                                       const char* errbuf);

}  // namespace varu::core::internal
