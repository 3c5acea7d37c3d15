#include "core/http.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "base/ascii.h"
#include "core/async/blocking.h"
#include "core/async/wait.h"
#include "core/endpoints.h"
#include "core/ignore.h"
#include "core/sys.h"
#include "core/util/paths.h"

namespace varu::core {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& h : headers)
    if (base::equal_ignoring_ascii_case(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

CoreError HttpFailure::to_error() const {
  if (kind == HttpFailureKind::Cancelled) return CoreError::cancelled();
  return CoreError::network(url, std::nullopt, ErrorSource(text));
}

namespace {

// A libcurl share handle with a lock per kind of data it holds.
struct Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Share() {
    if (handle) curl_share_cleanup(handle);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Share*>(self)->locks[data].unlock(); }

  // Shares `kinds`; the library's text when it can't.
  std::optional<std::string> init(std::initializer_list<curl_lock_data> kinds) {
    handle = curl_share_init();
    if (!handle) return std::string("the connection cache could not be created");
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    for (curl_lock_data d : kinds) {
      CURLSHcode rc = curl_share_setopt(handle, CURLSHOPT_SHARE, d);
      if (rc != CURLSHE_OK) return std::string(curl_share_strerror(rc));
    }
    return std::nullopt;
  }
};

// A number of a client's own, never given twice (an address can be).
std::uint64_t new_client_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// The open sockets of a connection cache, found by their local port: libcurl
// tells a transfer its connection's port, not its socket. Sockets come in
// through libcurl's socket-options callback and leave through its close
// callback, which closes them; a socket's port is read at its first look-up,
// once it is connected.
class HttpSockets {
 public:
  static int on_open(void* self, curl_socket_t sock, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) static_cast<HttpSockets*>(self)->add(sock);
    return CURL_SOCKOPT_OK;
  }
  static int on_close(void* self, curl_socket_t sock) {
    static_cast<HttpSockets*>(self)->remove(sock);
    return ::close(sock);
  }

  // Sets `e` up to record the sockets it opens here.
  void watch(CURL* e) {
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &HttpSockets::on_open);
    curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &HttpSockets::on_close);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
  }

  // The socket bound to `port`, or CURL_SOCKET_BAD.
  curl_socket_t find(long port) {
    std::lock_guard lock(mutex_);
    for (auto& [sock, local] : open_) {
      if (local == 0) local = local_port(sock);
      if (local == port) return sock;
    }
    return CURL_SOCKET_BAD;
  }

 private:
  void add(curl_socket_t sock) {
    std::lock_guard lock(mutex_);
    open_.emplace_back(sock, 0);
  }
  void remove(curl_socket_t sock) {
    std::lock_guard lock(mutex_);
    std::erase_if(open_, [&](const auto& entry) { return entry.first == sock; });
  }
  static long local_port(curl_socket_t sock) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return 0;
  }

  std::mutex mutex_;  // a shared cache's sockets open and close on any thread
  std::vector<std::pair<curl_socket_t, long>> open_;  // with the local port, 0 until read
};

// One connection cache (connections, DNS, TLS sessions) and the
// configuration, shared by every copy of a client; and the DNS and TLS
// session cache its sessions share (each session keeps its connections).
struct HttpClient::Shared {
  HttpClientConfig config;
  HttpSockets sockets;  // of `all`'s connections, outliving them
  Share all;
  Share names;
  // What a thread's kept transfer handle knows the client by.
  std::uint64_t id = new_client_id();
};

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

// The state of one transfer, seen by libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const HttpClient::HeadFn* on_head = nullptr;
  const HttpClient::ChunkFn* on_chunk = nullptr;
  HttpHeaders headers;
  std::optional<HttpHead> head;
  bool stopped = false;
  bool body_started = false;
  bool head_received = false;  // the blank line after a final (not 1xx) answer's headers
  bool interim = false;        // the answer being read is a 1xx
  std::uint64_t body_bytes = 0;  // of the final answer, as received
  HttpSockets* sockets = nullptr;  // of the cache the connection comes from
  bool unacked = false;            // body bytes came, and more are to come
  std::exception_ptr fault;

  HttpHead make_head() {
    HttpHead h;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    h.status = static_cast<std::uint16_t>(code);
    char* final_url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &final_url);
    if (final_url) h.url = final_url;
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    auto encoding = find_header(headers, "Content-Encoding");
    bool decoded = encoding && !base::equal_ignoring_ascii_case(trim(*encoding), "identity");
    if (length >= 0 && !decoded) h.exact_length = static_cast<std::uint64_t>(length);
    // The head is made once; a later answer (none comes after the final
    // one's body) starts a list of its own.
    h.headers = std::move(headers);
    headers.clear();
    return h;
  }

  // Delivers the head once; false when the caller wants no body.
  bool deliver_head() {
    if (head) return true;
    head = make_head();
    if (*on_head && !(*on_head)(*head)) {
      stopped = true;
      return false;
    }
    return true;
  }

  // Acknowledges what the connection received at once when body bytes came
  // and more are to come; called once the library read what there was. The
  // kernel delays the acknowledgement of a request's answer (up to 40 ms),
  // and a server that sends without TCP_NODELAY holds the short last piece
  // of a body until what it sent before is acknowledged: a body that ends
  // just past a full segment would otherwise wait out the delay before its
  // last bytes come.
  void ack_received() {
    if (!std::exchange(unacked, false) || !sockets) return;
    long port = 0;
    if (curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &port) != CURLE_OK || port <= 0) return;
    // Looked up each time: a socket that closed is no longer found.
    const curl_socket_t sock = sockets->find(port);
    if (sock == CURL_SOCKET_BAD) return;
    const int on = 1;
    core::ignore(::setsockopt(sock, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on), "the acknowledgement comes later");
  }

  static std::size_t on_header_line(char* data, std::size_t size, std::size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      t->headers.clear();  // a new answer (after a redirect or an interim 1xx)
      t->head_received = false;
      const std::size_t sp = line.find(' ');
      t->interim = sp != std::string_view::npos && sp + 1 < line.size() && line[sp + 1] == '1';
    } else if (line == "\r\n" || line == "\n") {
      if (!t->interim) t->head_received = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    }
    return size * n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    try {
      if (!t->deliver_head()) return 0;
      t->body_started = true;
      if (*t->on_chunk && !(*t->on_chunk)(std::string_view(data, size * n))) {
        t->stopped = true;
        return 0;
      }
      t->body_bytes += size * n;
      t->unacked = !t->head->exact_length || t->body_bytes < *t->head->exact_length;
    } catch (...) {
      t->fault = std::current_exception();
      t->stopped = true;
      return 0;
    }
    return size * n;
  }
};

HttpFailureKind classify(CURLcode rc) {
  switch (rc) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN:
      return HttpFailureKind::Build;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpFailureKind::Redirect;
    default:
      return HttpFailureKind::Transport;
  }
}

// The transfer ended before a connection was made.
bool never_connected(CURL* e, CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return true;
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      return curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK && connected == 0;
    }
    default:
      return false;
  }
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Idle connections the shared cache keeps. libcurl sizes a cache by the
// multi handle that returns a connection (four per transfer by default, so
// four in all with one transfer per multi handle), which would close most
// connections of a parallel batch after each file.
constexpr long kIdleConnections = 128;
// A session runs a few transfers at once: a few idle connections for each
// (to a few hosts) are all it needs.
constexpr long kSessionConnections = 16;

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

// Whether a request sends a body (its size and bytes set on the handle).
bool sends_body(const HttpRequest& request) {
  return !request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
}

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
    std::unique_ptr<curl_slist, SlistDeleter> header_list;  // the handle's header lines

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

}  // namespace

namespace {

// Sets `e` up for `request` with connections, DNS answers and TLS sessions
// from `share` (whose sockets `sockets` records), its answer going to `t`;
// the header lines are kept in `header_list` and the library's error text in
// `errbuf`, both of which must outlive the transfer. A failure when the request can't be made.
std::optional<HttpFailure> prepare_transfer(CURL* e, CURLSH* share, HttpSockets& sockets,
                                            const HttpClientConfig& cfg, const HttpRequest& request, Transfer& t,
                                            std::unique_ptr<curl_slist, SlistDeleter>& header_list, char* errbuf) {
  auto failure = [&](std::string text) { return HttpFailure{HttpFailureKind::Build, request.url, std::move(text)}; };
  for (const auto& h : request.headers) {
    if (h.name.empty() || has_line_break(h.name) || has_line_break(h.value) || h.name.find(':') != std::string::npos)
      return failure("invalid header value for " + h.name);
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (!next) return failure("out of memory");
    core::ignore(header_list.release(), "the list is `next` now");
    header_list.reset(next);
  }

  t.easy = e;
  t.sockets = &sockets;
  errbuf[0] = 0;
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  if (curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()) != CURLE_OK) return failure("invalid URL");
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  sockets.watch(e);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, cfg.max_redirects);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 128L * 1024);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(cfg.idle_timeout.count()));
  if (cfg.user_agent) curl_easy_setopt(e, CURLOPT_USERAGENT, cfg.user_agent->c_str());
  if (cfg.connect_timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(cfg.connect_timeout.count()));
  if (request.timeout)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, request.timeout->count())));
  if (cfg.read_timeout) {
    // Less than one byte in the whole window counts as a stalled answer.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(cfg.read_timeout->count()));
  }
  if (cfg.tcp_keepalive) {
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(cfg.tcp_keepalive->count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(cfg.tcp_keepalive->count()));
  }
  if (cfg.gzip) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (!cfg.env_proxies) {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  }
  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (sends_body(request)) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
  }
  if (header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header_line);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  return std::nullopt;
}

// What `prepare_transfer` sets that isn't the same for a request its kept
// handle was set up for: the error buffer, the share, the body, the answer's
// state.
void rebind_transfer(CURL* e, CURLSH* share, HttpSockets& sockets, const HttpRequest& request, Transfer& t,
                     char* errbuf) {
  t.easy = e;
  t.sockets = &sockets;
  errbuf[0] = 0;
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  if (sends_body(request)) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
  }
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
}

// The answer of a transfer of `url` that ended with `result` (or was
// stopped by a cancellation, `cancelled`), once its handle left the multi
// handle. Rethrows what a callback threw.
std::expected<HttpHead, HttpFailure> conclude_transfer(Transfer& t, CURLcode result, bool cancelled,
                                                       const async::CancelToken* cancel, const std::string& url,
                                                       const char* errbuf) {
  const bool head_received = t.head_received;
  auto failure = [&](HttpFailureKind kind, std::string text, bool body = false) {
    return std::unexpected(HttpFailure{kind, url, std::move(text), body, head_received || body});
  };
  if (t.fault) std::rethrow_exception(t.fault);
  if (cancelled || (cancel && cancel->is_cancelled() && result != CURLE_OK))
    return failure(HttpFailureKind::Cancelled, "the request was cancelled", t.body_started);
  if (t.stopped) return failure(HttpFailureKind::Stopped, "stopped by the receiver", t.body_started);
  if (result != CURLE_OK) {
    std::string text = curl_easy_strerror(result);
    if (errbuf[0]) text += std::string(": ") + errbuf;
    auto failed = failure(classify(result), std::move(text), t.body_started);
    failed.error().connect_failed = never_connected(t.easy, result);
    return failed;
  }
  if (!t.deliver_head()) return failure(HttpFailureKind::Stopped, "stopped by the receiver");
  return std::move(*t.head);
}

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

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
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

// A transfer started on a session: its handle, its answer's state and what
// must live as long as it runs.
struct HttpSession::Started {
  CURL* easy = nullptr;
  Transfer t;
  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  char errbuf[CURL_ERROR_SIZE] = {0};
  HttpClient::HeadFn on_head;
  HttpClient::ChunkFn on_chunk;
  DoneFn done;
  std::string url;
};

HttpSession::HttpSession(const HttpClient& client)
    : shared_(client.shared_), sockets_(std::make_unique<HttpSockets>()) {
  CURLM* multi = curl_multi_init();
  if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kSessionConnections);
  multi_ = multi;
}

HttpSession::~HttpSession() {
  auto* multi = static_cast<CURLM*>(multi_);
  for (auto& s : running_) {
    curl_multi_remove_handle(multi, s->easy);
    curl_easy_cleanup(s->easy);
  }
  for (void* e : idle_) curl_easy_cleanup(static_cast<CURL*>(e));
  if (multi) curl_multi_cleanup(multi);
}

void HttpSession::start(const HttpRequest& request, HttpClient::HeadFn on_head, HttpClient::ChunkFn on_chunk,
                        DoneFn done) {
  CURL* e = nullptr;
  if (!idle_.empty()) {
    e = static_cast<CURL*>(idle_.back());
    idle_.pop_back();
  } else {
    e = curl_easy_init();
  }
  if (!e || !multi_) {
    if (e) idle_.push_back(e);
    done(std::unexpected(HttpFailure{HttpFailureKind::Build, request.url, "the transfer could not be created"}));
    return;
  }
  auto s = std::make_unique<Started>();
  s->easy = e;
  s->on_head = std::move(on_head);
  s->on_chunk = std::move(on_chunk);
  s->done = std::move(done);
  s->url = request.url;
  s->t.on_head = &s->on_head;
  s->t.on_chunk = &s->on_chunk;
  if (auto failed = prepare_transfer(e, shared_->names.handle, *sockets_, shared_->config, request, s->t,
                                     s->header_list, s->errbuf)) {
    curl_easy_reset(e);
    idle_.push_back(e);
    s->done(std::unexpected(std::move(*failed)));
    return;
  }
  curl_easy_setopt(e, CURLOPT_PRIVATE, s.get());
  curl_multi_add_handle(static_cast<CURLM*>(multi_), e);
  running_.push_back(std::move(s));
}

std::size_t HttpSession::run(const async::CancelToken* cancel) {
  if (running_.empty()) return 0;
  // The transfers block this thread: never a worker's.
  async::assert_blocking_allowed();
  auto* multi = static_cast<CURLM*>(multi_);
  using Answer = std::expected<HttpHead, HttpFailure>;
  std::vector<std::pair<std::unique_ptr<Started>, Answer>> ended;
  // Takes `s` out of the multi handle and the running list with its answer;
  // its handle, reset, waits for the next transfer (the connection stays in
  // the session's cache).
  auto end = [&](Started* s, CURLcode result, bool cancelled) {
    curl_multi_remove_handle(multi, s->easy);
    auto at = std::find_if(running_.begin(), running_.end(), [&](const auto& r) { return r.get() == s; });
    std::unique_ptr<Started> owned = std::move(*at);
    running_.erase(at);
    struct Recycle {
      HttpSession& session;
      CURL* e;
      ~Recycle() {
        curl_easy_reset(e);
        session.idle_.push_back(e);
      }
    } recycle{*this, s->easy};
    Answer answer = conclude_transfer(s->t, result, cancelled, cancel, s->url, s->errbuf);
    ended.emplace_back(std::move(owned), std::move(answer));
  };

  std::atomic<bool> cancelled{false};
  async::CancelCallback on_cancel;
  if (cancel) on_cancel = cancel->on_cancel([&] {
    cancelled.store(true);
    curl_multi_wakeup(multi);
  });
  for (;;) {
    if (cancelled.load() || (cancel && cancel->is_cancelled())) {
      while (!running_.empty()) end(running_.back().get(), CURLE_OK, true);
      break;
    }
    int still = 0;
    CURLMcode mc = curl_multi_perform(multi, &still);
    for (auto& s : running_) s->t.ack_received();
    if (mc != CURLM_OK) {
      while (!running_.empty()) {
        Started* s = running_.back().get();
        std::snprintf(s->errbuf, sizeof s->errbuf, "%s", curl_multi_strerror(mc));
        end(s, CURLE_FAILED_INIT, false);
      }
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      char* self = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &self);
      end(reinterpret_cast<Started*>(self), msg->data.result, false);
    }
    if (!ended.empty()) break;
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  on_cancel.reset();
  for (auto& [s, answer] : ended) s->done(std::move(answer));
  return ended.size();
}

std::expected<HttpHead, HttpFailure> HttpSession::stream(const HttpRequest& request, const HttpClient::HeadFn& on_head,
                                                         const HttpClient::ChunkFn& on_chunk,
                                                         const async::CancelToken* cancel) {
  if (cancel && cancel->is_cancelled())
    return std::unexpected(HttpFailure{HttpFailureKind::Cancelled, request.url, "the request was cancelled"});
  std::optional<std::expected<HttpHead, HttpFailure>> answer;
  start(request, on_head, on_chunk, [&](std::expected<HttpHead, HttpFailure> a) { answer = std::move(a); });
  while (!answer) run(cancel);
  return std::move(*answer);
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

std::string user_agent() {
  return "varu-launcher/" + std::string(kLauncherVersion) + " (+" + std::string(endpoint_info(Endpoint::MakerSite).builtin) + ")";
}

HttpClientConfig build_http_client() {
  install_tls_provider();
  HttpClientConfig c;
  c.user_agent = user_agent();
  c.connect_timeout = std::chrono::seconds(10);
  c.read_timeout = std::chrono::seconds(30);
  c.gzip = true;
  c.idle_timeout = std::chrono::seconds(90);
  c.tcp_keepalive = std::chrono::seconds(60);
  return c;
}

Result<HttpClient> http_client_or_error() { return HttpClient::build(build_http_client()); }

Result<Http> http_new(const Paths& paths) {
  auto client = VARU_TRY(http_client_or_error());
  return Http{std::move(client), paths.root / "meta"};
}

namespace {

HttpClient local_client(std::chrono::milliseconds connect, std::optional<std::chrono::seconds> keepalive) {
  install_tls_provider();
  HttpClientConfig c;
  c.env_proxies = false;
  c.connect_timeout = connect;
  c.tcp_keepalive = keepalive;
  if (auto client = HttpClient::build(c)) return std::move(*client);
  HttpClientConfig plain;
  plain.env_proxies = false;
  auto fallback = HttpClient::build(plain);
  if (!fallback) std::terminate();  // libcurl can't make even a bare share: nothing works
  return std::move(*fallback);
}

}  // namespace

HttpClient shared_http_client() {
  static const HttpClient client = local_client(std::chrono::seconds(5), std::chrono::seconds(30));
  return client;
}

HttpClient loopback_http_client() { return local_client(std::chrono::seconds(2), std::nullopt); }

Result<HttpResponse> check_http_status(HttpResponse response) {
  if (response.status >= 200 && response.status <= 299) return response;
  return fail(CoreError::network(response.url, response.status));
}

Result<HttpResponse> send_checked(const HttpClient& client, const HttpRequest& request,
                                  const async::CancelToken* cancel) {
  auto response = client.fetch(request, cancel);
  if (!response) return fail(response.error().to_error());
  return check_http_status(std::move(*response));
}

std::string url_join(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out;
  out.reserve(base.size() + 1 + path.size());
  out.append(base).append("/").append(path);
  return out;
}

}  // namespace varu::core
