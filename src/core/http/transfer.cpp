/*
 * Carries one HTTP transfer from set-up to result around a `Transfer`, which libcurl's callbacks
 * fill. A handle is set up by `prepare_transfer`, or pointed at a new request by
 * `rebind_transfer`. Header lines then collect until the first body bytes turn them into the head,
 * which goes to the receiver ahead of the chunks. `conclude_transfer` makes a head or a failure
 * from the library's result and the flags the callbacks left.
 */
#include "core/http/transfer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "core/ignore.h"

namespace varu::core::internal {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A code not named here falls to Transport, even the write error that a refusing callback causes,
// which is why `conclude_transfer` looks at `stopped` before it asks for a kind.
HttpFailureKind classify(CURLcode rc) {
  switch (rc) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN: return HttpFailureKind::Build;
    case CURLE_TOO_MANY_REDIRECTS: return HttpFailureKind::Redirect;
    default: return HttpFailureKind::Transport;
  }
}

// The transfer ended before a connection was made.
bool never_connected(CURL* e, CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return true;
    // A time-out can strike before or after the connect, and a connect time still at 0 tells the
    // two apart. `timed_out_error` relies on this to leave a failed connect out.
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      return curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK && connected == 0;
    }
    default: return false;
  }
}

}  // namespace

HttpHead Transfer::make_head() {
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
  // With an encoding such as gzip the length counts encoded bytes, which may differ from what the
  // receiver gets, so `exact_length` stays empty; "identity" keeps it. A length of -1 means it
  // isn't known.
  bool decoded = encoding && !base::equal_ignoring_ascii_case(trim(*encoding), "identity");
  if (length >= 0 && !decoded) h.exact_length = static_cast<std::uint64_t>(length);
  // The head is made once; a later answer (none comes after the final
  // one's body) starts a list of its own.
  h.headers = std::move(headers);
  headers.clear();
  return h;
}

bool Transfer::deliver_head() {
  if (head) return true;
  // Stored before the receiver is asked, so a later call returns true even after a refusal;
  // `conclude_transfer` therefore has to check `stopped` before it calls this.
  head = make_head();
  if (*on_head && !(*on_head)(*head)) {
    stopped = true;
    return false;
  }
  return true;
}

void Transfer::ack_received() {
  if (!std::exchange(unacked, false) || !sockets) return;
  long port = 0;
  if (curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &port) != CURLE_OK || port <= 0) return;
  // Looked up each time: a socket that closed is no longer found.
  const curl_socket_t sock = sockets->find(port);
  if (sock == CURL_SOCKET_BAD) return;
  const int on = 1;
  // The kernel doesn't keep TCP_QUICKACK on for good, so it is set again after new body bytes.
  core::ignore(::setsockopt(sock, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on), "the acknowledgement comes later");
}

std::size_t Transfer::on_header_line(char* data, std::size_t size, std::size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->headers.clear();  // a new answer (after a redirect or an interim 1xx)
    t->head_received = false;
    const std::size_t sp = line.find(' ');
    // The status code follows the first space: "HTTP/1.1 103 Early Hints" has '1' there and is
    // interim, "HTTP/2 200" has '2' and is final.
    t->interim = sp != std::string_view::npos && sp + 1 < line.size() && line[sp + 1] == '1';
  } else if (line == "\r\n" || line == "\n") {
    if (!t->interim) t->head_received = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return size * n;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  // An exception must not pass through libcurl's C frames, so it is kept in `fault` for
  // `conclude_transfer` to rethrow. Returning 0 for a non-empty chunk makes the library end the
  // transfer.
  try {
    if (!t->deliver_head()) return 0;
    t->body_started = true;
    if (*t->on_chunk && !(*t->on_chunk)(std::string_view(data, size * n))) {
      t->stopped = true;
      return 0;
    }
    t->body_bytes += size * n;
    // With a known length of 1000, 600 bytes so far leave more to come and 1000 don't; without a
    // known length more is assumed.
    t->unacked = !t->head->exact_length || t->body_bytes < *t->head->exact_length;
  } catch (...) {
    t->fault = std::current_exception();
    t->stopped = true;
    return 0;
  }
  return size * n;
}

bool sends_body(const HttpRequest& request) {
  return !request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
}

std::optional<HttpFailure> prepare_transfer(CURL* e, CURLSH* share, HttpSockets& sockets, const HttpClientConfig& cfg,
                                            const HttpRequest& request, Transfer& t, HeaderList& header_list,
                                            char* errbuf) {
  auto failure = [&](std::string text) { return HttpFailure{HttpFailureKind::Build, request.url, std::move(text)}; };
  for (const auto& h : request.headers) {
    if (h.name.empty() || has_line_break(h.name) || has_line_break(h.value) || h.name.find(':') != std::string::npos)
      return failure("invalid header value for " + h.name);
    // libcurl takes "Name;" as a header with an empty value, while "Name:" would remove a header
    // of that name.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    // A failed append returns null and leaves the old list intact, still owned by `header_list`.
    // After a success the old pointer must not be freed, because the new list contains it.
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
  // To libcurl 0 means no limit, so a timeout of 0 ms or less becomes 1 ms.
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
  // NOBODY tells the library to expect no body; naming HEAD as a custom method would leave it
  // waiting for one.
  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (sends_body(request)) {
    // The library keeps a pointer to the body and makes no copy, so `request.body` must stay alive
    // and unchanged until the transfer ends.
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

void rebind_transfer(CURL* e, CURLSH* share, HttpSockets& sockets, const HttpRequest& request, Transfer& t,
                     char* errbuf) {
  // The callbacks and the header list set by `prepare_transfer` stay on the handle, so that list
  // must live as long as the handle is reused. The pointers renewed here would otherwise still
  // lead to the previous transfer's state.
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

std::expected<HttpHead, HttpFailure> conclude_transfer(Transfer& t, CURLcode result, bool cancelled,
                                                       const async::CancelToken* cancel, const std::string& url,
                                                       const char* errbuf) {
  const bool head_received = t.head_received;
  auto failure = [&](HttpFailureKind kind, std::string text, bool body = false) {
    return std::unexpected(HttpFailure{kind, url, std::move(text), body, head_received || body});
  };
  // The order matters: what a callback threw comes first, then a cancellation, then a refusal, and
  // the library's code last, since the other three can also show up as a failed result.
  if (t.fault) std::rethrow_exception(t.fault);
  if (cancelled || (cancel && cancel->is_cancelled() && result != CURLE_OK))
    return failure(HttpFailureKind::Cancelled, "the request was cancelled", t.body_started);
  if (t.stopped) return failure(HttpFailureKind::Stopped, "stopped by the receiver", t.body_started);
  if (result != CURLE_OK) {
    // `timed_out_error` knows a time-out by this opening text, so the library's words must stay in
    // front of the details from `errbuf`.
    std::string text = curl_easy_strerror(result);
    if (errbuf[0]) text += std::string(": ") + errbuf;
    auto failed = failure(classify(result), std::move(text), t.body_started);
    failed.error().connect_failed = never_connected(t.easy, result);
    return failed;
  }
  // An answer without a body, such as a 204 or one to HEAD, never ran `on_body`, so its head is
  // delivered here. After a body this call just returns true.
  if (!t.deliver_head()) return failure(HttpFailureKind::Stopped, "stopped by the receiver");
  return std::move(*t.head);
}

}  // namespace varu::core::internal
