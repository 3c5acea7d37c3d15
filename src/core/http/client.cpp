#include "core/http/client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "base/ascii.h"
#include "core/async/blocking.h"
#include "core/async/wait.h"
#include "core/http/connection_cache.h"
#include "core/http/status_class.h"
#include "core/http/transfer.h"

namespace varu::core {

std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& h : headers)
    if (base::equal_ignoring_ascii_case(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

CoreError HttpFailure::to_error() const {
  if (kind == HttpFailureKind::Cancelled) return CoreError::cancelled();
  return CoreError::network(url, std::nullopt, ErrorSource(text));
}

void install_tls_provider() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(0, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

Result<HttpClient> HttpClient::build(HttpClientConfig config) {
  install_tls_provider();
  auto shared = std::make_shared<Shared>();
  shared->config = std::move(config);
  auto failed = shared->all.init({CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION});
  if (!failed) failed = shared->names.init({CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION});
  if (failed) return fail(CoreError::area("http_client", "The network couldn't be initialized.", {}, std::move(*failed)));
  return HttpClient(std::move(shared));
}

const HttpClientConfig& HttpClient::config() const { return shared_->config; }

namespace {

using internal::conclude_transfer;
using internal::HeaderList;
using internal::prepare_transfer;
using internal::rebind_transfer;
using internal::sends_body;
using internal::Transfer;

// Idle connections the shared cache keeps. libcurl sizes a cache by the
// multi handle that returns a connection (four per transfer by default, so
// four in all with one transfer per multi handle), which would close most
// connections of a parallel batch after each file.
constexpr long kIdleConnections = 128;
// A libcurl handle for one transfer at a time, kept per thread between
// transfers and lent to one transfer at a time. A transfer started while the
// thread's handle is lent (from a callback) gets a handle of its own, freed
// when it ends. `Kind` says how a handle is made, handed back and freed.
template <class Kind>
class ThreadHandle {
 public:
  using Handle = typename Kind::Handle;

  ThreadHandle() {
    Cache& cache = cache_();
    if (cache.handle && !cache.in_use) {
      handle_ = cache.handle;
      cache.in_use = true;
      cached_ = true;
      return;
    }
    handle_ = Kind::make();
    if (handle_ && !cache.handle) {
      cache.handle = handle_;
      cache.in_use = true;
      cached_ = true;
    }
  }
  ~ThreadHandle() {
    if (!handle_) return;
    if (!cached_) {
      Kind::free(handle_);
      return;
    }
    Kind::hand_back(handle_);
    cache_().in_use = false;
  }
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;

  Handle get() const { return handle_; }
  // What the thread keeps beside its handle; null for a handle of its own.
  typename Kind::State* state() const { return cached_ ? &cache_().state : nullptr; }

 private:
  struct Cache {
    Handle handle = nullptr;
    bool in_use = false;
    typename Kind::State state;
    ~Cache() {
      if (handle) Kind::free(handle);
    }
  };
  static Cache& cache_() {
    thread_local Cache cache;
    return cache;
  }

  Handle handle_ = nullptr;
  bool cached_ = false;
};

// A multi handle: making one costs a socket pair and several system calls,
// once per file of a batch otherwise.
struct MultiKind {
  using Handle = CURLM*;
  struct State {};
  static CURLM* make() {
    CURLM* multi = curl_multi_init();
    if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kIdleConnections);
    return multi;
  }
  static void hand_back(CURLM*) {}
  static void free(CURLM* multi) { curl_multi_cleanup(multi); }
};
using ThreadMulti = ThreadHandle<MultiKind>;

// A transfer handle: making one costs more than resetting it, once per call
// of a chatty local client otherwise. It leaves the client's cache when
// handed back, so that a client may end while a thread keeps the handle,
// and keeps its options: the thread's next request of the same client with
// the same method, URL, headers and time-out (a local client's calls) is
// set up by its body and callbacks alone; any other request resets the
// handle first, so nothing of one request reaches the next.
struct EasyKind {
  using Handle = CURL*;
  // What the kept handle is set up for.
  struct State {
    std::uint64_t client = 0;  // none: the handle is reset before its next use
    std::string method;
    std::string url;
    HttpHeaders headers;
    std::optional<std::chrono::milliseconds> timeout;
    bool body = false;
    HeaderList header_list;  // the handle's header lines

    bool matches(std::uint64_t id, const HttpRequest& r) const {
      if (client != id || method != r.method || url != r.url || timeout != r.timeout || body != sends_body(r) ||
          headers.size() != r.headers.size())
        return false;
      for (std::size_t i = 0; i < headers.size(); ++i)
        if (headers[i].name != r.headers[i].name || headers[i].value != r.headers[i].value) return false;
      return true;
    }
    void keep(std::uint64_t id, const HttpRequest& r) {
      client = id;
      method = r.method;
      url = r.url;
      headers = r.headers;
      timeout = r.timeout;
      body = sends_body(r);
    }
  };
  static CURL* make() { return curl_easy_init(); }
  static void hand_back(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
    // The buffer was the transfer's own.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  }
  static void free(CURL* easy) { curl_easy_cleanup(easy); }
};
using ThreadEasy = ThreadHandle<EasyKind>;

// Runs one transfer of `e` on `multi` with connections, DNS answers and TLS
// sessions from `share`, until it ends, fails or is cancelled; `e` leaves
// the multi handle again before the answer is given. `kept` is what a
// thread's kept handle is set up for (null for a handle of its own), of the
// client `client`.
std::expected<HttpHead, HttpFailure> perform(CURL* e, CURLM* multi, CURLSH* share, HttpSockets& sockets,
                                             const HttpClientConfig& cfg,
                                             std::uint64_t client, EasyKind::State* kept, const HttpRequest& request,
                                             const HttpClient::HeadFn& on_head, const HttpClient::ChunkFn& on_chunk,
                                             const async::CancelToken* cancel) {
  // The transfer blocks this thread: never a worker's.
  async::assert_blocking_allowed();
  if (cancel && cancel->is_cancelled())
    return std::unexpected(HttpFailure{HttpFailureKind::Cancelled, request.url, "the request was cancelled"});

  HeaderList header_list;
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.on_head = &on_head;
  t.on_chunk = &on_chunk;
  if (kept && kept->matches(client, request)) {
    rebind_transfer(e, share, sockets, request, t, errbuf);
  } else {
    if (kept) {
      curl_easy_reset(e);
      kept->client = 0;
      kept->header_list.reset();
    }
    auto& lines = kept ? kept->header_list : header_list;
    if (auto failed = prepare_transfer(e, share, sockets, cfg, request, t, lines, errbuf))
      return std::unexpected(*failed);
    if (kept) kept->keep(client, request);
  }

  curl_multi_add_handle(multi, e);
  std::atomic<bool> cancelled{false};
  async::CancelCallback on_cancel;
  if (cancel) on_cancel = cancel->on_cancel([&] {
    cancelled.store(true);
    curl_multi_wakeup(multi);
  });
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    t.ack_received();
    if (mc != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done || cancelled.load()) break;
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  on_cancel.reset();
  curl_multi_remove_handle(multi, e);
  return conclude_transfer(t, result, cancelled.load(), cancel, request.url, errbuf);
}

}  // namespace

std::expected<HttpHead, HttpFailure> HttpClient::stream(const HttpRequest& request, const HeadFn& on_head,
                                                        const ChunkFn& on_chunk,
                                                        const async::CancelToken* cancel) const {
  ThreadEasy easy;
  if (!easy.get())
    return std::unexpected(HttpFailure{HttpFailureKind::Build, request.url, "the transfer could not be created", false});
  // The transfer runs on a multi handle of its own so that a cancellation
  // can wake its poll at once; connections still come from the shared cache.
  ThreadMulti multi_handle;
  if (!multi_handle.get())
    return std::unexpected(HttpFailure{HttpFailureKind::Build, request.url, "the transfer could not be created", false});
  return perform(easy.get(), multi_handle.get(), shared_->all.handle, shared_->sockets, shared_->config, shared_->id,
                 easy.state(), request, on_head, on_chunk, cancel);
}

std::expected<HttpResponse, HttpFailure> HttpClient::fetch(const HttpRequest& request,
                                                           const async::CancelToken* cancel) const {
  std::string body;
  auto head = stream(
      request, nullptr,
      [&](std::string_view chunk) {
        body.append(chunk);
        return true;
      },
      cancel);
  if (!head) return std::unexpected(std::move(head).error());
  HttpResponse response;
  static_cast<HttpHead&>(response) = std::move(*head);
  response.body = std::move(body);
  return response;
}

Result<HttpResponse> check_http_status(HttpResponse response) {
  if (core::is_success_status(response.status)) return response;
  return fail(CoreError::network(response.url, response.status));
}

Result<HttpResponse> send_checked(const HttpClient& client, const HttpRequest& request,
                                  const async::CancelToken* cancel) {
  auto response = client.fetch(request, cancel);
  if (!response) return fail(response.error().to_error());
  return check_http_status(std::move(*response));
}

}  // namespace varu::core
