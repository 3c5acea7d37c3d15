// The shared HTTP client and the checked requests everything else is written
// against. libcurl underneath: one connection cache per client (connections,
// DNS answers and TLS sessions shared by every request and thread through a
// CURLSH), gzip decoded transparently, HTTP/2 where the server offers it,
// redirects followed (at most 10).
//
// A send blocks its thread; it takes an optional CancelToken and a
// cancellation aborts the transfer at once (the token wakes the transfer's
// poll). Any status is a normal answer until `check_http_status` looks at it.
//
// The clients everything uses are made in `core/http/factories.h`; a
// worker's transfers made together run on an `HttpSession`
// (`core/http/session.h`).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/error.h"

namespace varu::core {

struct HttpHeader {
  std::string name;
  std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// First value of a header, name compared without ASCII case.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // The most the whole exchange may take (connecting, sending, the answer's
  // head and body); past it the transfer fails as `Transport`.
  std::optional<std::chrono::milliseconds> timeout;
};

// Status line and headers of the final answer (after redirects).
struct HttpHead {
  std::uint16_t status = 0;
  std::string url;  // the final URL
  HttpHeaders headers;
  // The body length when the answer announces it exactly (Content-Length of
  // an answer that is not content-encoded).
  std::optional<std::uint64_t> exact_length;

  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

// A whole answer, body read.
struct HttpResponse : HttpHead {
  std::string body;
};

// Why a transfer gave no (whole) answer, as the client classifies it.
enum class HttpFailureKind {
  Build,      // the request could not be prepared (bad URL, bad header)
  Redirect,   // too many redirects, or a redirect that can't be followed
  Transport,  // name resolution, connection, TLS, time-out, a broken body
  Cancelled,  // the token was cancelled
  Stopped,    // a callback asked to stop
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::Transport;
  std::string url;   // the URL requested
  std::string text;  // the client's own text
  bool body_started = false;  // the failure came while reading the body
  bool head_received = false;  // the final answer's status line and headers had all come
  // No connection was made: refused, no route, the name not resolved, or the
  // connect time-out passed.
  bool connect_failed = false;

  // `Cancelled` for a cancellation, else `Network` {url, no status, text}.
  CoreError to_error() const;
};

struct HttpClientConfig {
  std::optional<std::string> user_agent;
  std::chrono::milliseconds connect_timeout{0};       // 0: the library's default
  std::optional<std::chrono::seconds> read_timeout;   // longest gap between reads
  std::optional<std::chrono::seconds> tcp_keepalive;
  std::chrono::seconds idle_timeout{90};  // pooled connections closed after this
  bool gzip = true;
  bool env_proxies = true;  // false: no proxy at all
  long max_redirects = 10;
};

class HttpClient {
 public:
  // Called once with the final answer's head; false stops before the body.
  using HeadFn = std::function<bool(const HttpHead&)>;
  // Called for each body piece; false stops the transfer.
  using ChunkFn = std::function<bool(std::string_view)>;

  // Builds a client with its own connection cache. Fails as the area error
  // "http_client", with the library's text as its detail, when it can't be
  // set up.
  static Result<HttpClient> build(HttpClientConfig config);

  // Sends and streams the answer through the callbacks. When the answer has
  // no body, `on_head` is still called once. A stop asked by a callback is
  // `Stopped` (with `body_started` telling where).
  std::expected<HttpHead, HttpFailure> stream(const HttpRequest& request, const HeadFn& on_head,
                                              const ChunkFn& on_chunk,
                                              const async::CancelToken* cancel = nullptr) const;

  // Sends and reads the whole answer (any status).
  std::expected<HttpResponse, HttpFailure> fetch(const HttpRequest& request,
                                                 const async::CancelToken* cancel = nullptr) const;

  const HttpClientConfig& config() const;

 private:
  friend class HttpSession;
  struct Shared;
  explicit HttpClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// Sets up the TLS library and libcurl once per process.
void install_tls_provider();

// The answer when its status is 200 to 299; else `Network` {final URL, status}.
Result<HttpResponse> check_http_status(HttpResponse response);
// Sends and checks the status. Failures are `Network` {requested URL, cause}.
Result<HttpResponse> send_checked(const HttpClient& client, const HttpRequest& request,
                                  const async::CancelToken* cancel = nullptr);

}  // namespace varu::core
