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
// Three clients: the shared one (`http_client_or_error`, in `Http`), the
// process-wide local one (`shared_http_client`) and one made for each local
// process talked to (`loopback_http_client`); the local ones use no proxy and
// short connection time-outs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/error.h"

namespace varu::core {

struct Paths;
class HttpSockets;  // a connection cache's open sockets (http.cpp)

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

// A client's transfers made by one worker (a download batch's) over a
// connection cache and transfer handles of its own, so that its transfers
// take no lock another worker holds; DNS answers and TLS sessions still come
// from the client's shared cache. Several transfers may run at once, all
// driven by the one thread that calls `run` (or `stream`). Its connections
// close with it. Not for use by two threads at once.
class HttpSession {
 public:
  // Called once with the answer of a started transfer, as `stream` gives it.
  using DoneFn = std::function<void(std::expected<HttpHead, HttpFailure>)>;

  explicit HttpSession(const HttpClient& client);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Starts a transfer beside the others the session runs; its callbacks are
  // called from `run` (`done` right away when the request can't be made).
  void start(const HttpRequest& request, HttpClient::HeadFn on_head, HttpClient::ChunkFn on_chunk, DoneFn done);

  // Drives every started transfer until at least one has ended and calls the
  // `done` of each that ended; gives how many did. A cancellation of
  // `cancel` ends every running transfer as `Cancelled`.
  std::size_t run(const async::CancelToken* cancel);

  // The started transfers not yet ended.
  std::size_t running() const { return running_.size(); }

  // As `HttpClient::stream`; the other started transfers run on meanwhile
  // (and a cancellation of `cancel` ends them too).
  std::expected<HttpHead, HttpFailure> stream(const HttpRequest& request, const HttpClient::HeadFn& on_head,
                                              const HttpClient::ChunkFn& on_chunk,
                                              const async::CancelToken* cancel = nullptr);

 private:
  struct Started;
  std::shared_ptr<HttpClient::Shared> shared_;
  // The session's connections' sockets; outlives the multi handle, whose
  // clean-up closes them.
  std::unique_ptr<HttpSockets> sockets_;
  void* multi_ = nullptr;    // CURLM
  std::vector<void*> idle_;  // CURL handles, reset, for the next transfers
  std::vector<std::unique_ptr<Started>> running_;
};

// The HTTP context handed to everything that fetches from outside.
struct Http {
  HttpClient client;
  std::filesystem::path cache_dir;  // meta under the data folder
};

// The User-Agent of the shared client: "varu-launcher/<launcher version> (+<maker site>)".
std::string user_agent();

// Sets up the TLS library and libcurl once per process.
void install_tls_provider();
// The shared client's configuration.
HttpClientConfig build_http_client();
// The shared client, or `Area` "http_client" ("The network couldn't be
// initialized.") with the library's text as detail.
Result<HttpClient> http_client_or_error();
Result<Http> http_new(const Paths& paths);
// The process-wide local client (no proxy, 5 s to connect); never fails.
HttpClient shared_http_client();
// A new client for calls to a local process (no proxy, 2 s to connect, no
// overall time-out); never fails.
HttpClient loopback_http_client();

// The answer when its status is 200 to 299; else `Network` {final URL, status}.
Result<HttpResponse> check_http_status(HttpResponse response);
// Sends and checks the status. Failures are `Network` {requested URL, cause}.
Result<HttpResponse> send_checked(const HttpClient& client, const HttpRequest& request,
                                  const async::CancelToken* cancel = nullptr);

// Removes every trailing "/" of `base` and every leading "/" of `path` and
// joins them with one "/".
std::string url_join(std::string_view base, std::string_view path);

}  // namespace varu::core
