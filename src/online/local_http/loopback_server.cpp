#include "online/local_http/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/ascii_digits.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "core/command_error.h"
#include "core/json/writer.h"
#include "core/log.h"

namespace varu::online::local_http {

namespace {

constexpr std::string_view kTarget = "varu_online::local_http";

// Waits until `fd` has `events`; false on time-out or a poll error.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

std::string_view reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// Sends all of `bytes`, each wait bounded; false when the peer doesn't take them.
bool send_all(int fd, std::string_view bytes, std::chrono::milliseconds timeout) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, timeout)) continue;
    return false;
  }
  return true;
}

// What every answer this server writes begins with.
constexpr std::string_view kAnswerStart = "HTTP/1.1 ";

// An answer as this server writes it itself: the status line, the server's
// own headers and the answer's, its length, `Connection: close` when the
// connection ends after it, then the body.
std::string answer_bytes(const Answer& answer, const AnswerHeaders& own, bool close) {
  std::string out = fmt::format("{}{} {}\r\n", kAnswerStart, answer.status, reason_of(answer.status));
  for (const auto& [k, v] : own) out.append(k).append(": ").append(v).append("\r\n");
  for (const auto& [k, v] : answer.headers) out.append(k).append(": ").append(v).append("\r\n");
  out.append(fmt::format("Content-Length: {}\r\n", answer.body.size()));
  if (close) out.append("Connection: close\r\n");
  return out.append("\r\n").append(answer.body);
}

// How long a refusal's connection is drained of what the client still sends.
constexpr std::chrono::milliseconds kRefusalDrain{500};

// A refusal as sent before the library sees the request: always closing.
// With `drain`, the write waits up to `timeout` and what the client still
// sends is then read and dropped for a moment, bounded: closing on unread
// bytes would reset the connection and could lose the answer before the
// client reads it. Without, only what the socket takes at once is written,
// and only what has come is read before the close.
void send_refusal(int fd, const Answer& answer, const AnswerHeaders& own, std::chrono::milliseconds timeout,
                  bool drain) {
  if (!send_all(fd, answer_bytes(answer, own, true), drain ? timeout : std::chrono::milliseconds(0))) return;
  ::shutdown(fd, SHUT_WR);
  const auto until = std::chrono::steady_clock::now() + (drain ? kRefusalDrain : std::chrono::milliseconds(0));
  char sink[16 * 1024];
  for (std::size_t dropped = 0; dropped < (1u << 20);) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (drain && (left.count() <= 0 || !wait_for(fd, POLLIN, left))) break;
    const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
}

// What the library reads and writes a request through: the head this
// server read (and anything after it), then the socket, each wait bounded.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, std::string buffered, std::chrono::milliseconds timeout)
      : fd_(fd), buffer_(std::move(buffered)), timeout_(timeout) {}

  bool is_readable() const override { return pos_ < buffer_.size() || wait_for(fd_, POLLIN, timeout_); }
  bool is_writable() const override { return wait_for(fd_, POLLOUT, timeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ < buffer_.size()) {
      const std::size_t n = std::min(size, buffer_.size() - pos_);
      std::memcpy(ptr, buffer_.data() + pos_, n);
      pos_ += n;
      consumed_ += n;
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      if (!wait_for(fd_, POLLIN, timeout_)) return -1;
      const ssize_t n = ::recv(fd_, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) consumed_ += static_cast<std::size_t>(n);
      return n;
    }
  }
  ssize_t write(const char* ptr, size_t size) override {
    return send_all(fd_, {ptr, size}, timeout_) ? static_cast<ssize_t>(size) : -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  socket_t socket() const override { return fd_; }

  std::size_t consumed() const { return consumed_; }
  // What was read from the socket but not by the library: the start of a
  // pipelined next request.
  std::string rest() const { return buffer_.substr(pos_); }

 private:
  void address(bool local, std::string& ip, int& port) const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const int rc = local ? ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len)
                         : ::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    if (rc != 0) return;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(a.sin_port);
  }

  int fd_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t consumed_ = 0;
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::expected<std::size_t, std::uint16_t> HeadScanner::scan(std::string_view buffer) {
  for (std::size_t at; (at = buffer.find("\r\n", from_)) != std::string_view::npos;) {
    if (line_ends_ == 0 && at > LoopbackServer::kMaxRequestLine) return std::unexpected(414);
    if (at + 2 > LoopbackServer::kMaxHead) return std::unexpected(431);
    // A blank line ends the head.
    if (at == last_end_) return at + 2;
    ++line_ends_;
    if (line_ends_ > LoopbackServer::kMaxHeaderLines + 1) return std::unexpected(431);
    last_end_ = at + 2;
    from_ = at + 2;
  }
  if (line_ends_ == 0 && buffer.size() > LoopbackServer::kMaxRequestLine) return std::unexpected(414);
  if (buffer.size() > LoopbackServer::kMaxHead) return std::unexpected(431);
  // A CR at the end may start the next CRLF.
  from_ = std::max(from_, buffer.empty() ? 0 : buffer.size() - 1);
  return 0;
}

std::optional<RequestHeadFields> parse_request_head(std::string_view text) {
  RequestHeadFields out;
  const std::size_t eol = text.find("\r\n");
  const std::string_view line = text.substr(0, eol);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1 || eol == std::string_view::npos) return std::nullopt;
  out.method = std::string(line.substr(0, sp1));
  out.version = std::string(line.substr(sp2 + 1));
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  out.path = std::string(target.substr(0, target.find('?')));
  for (std::size_t at = eol + 2; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    const std::string_view field = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 2;
    if (field.empty()) break;
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string name(field.substr(0, colon));
    std::string value(base::trim_ascii_space(field.substr(colon + 1)));
    if (base::equal_ignoring_ascii_case(name, "Content-Length")) {
      if (value.size() > 18 || !base::is_ascii_digits(value)) return std::nullopt;
      std::uint64_t n = 0;
      for (char c : value) n = n * 10 + static_cast<std::uint64_t>(c - '0');
      out.content_length = n;
    }
    if (base::equal_ignoring_ascii_case(name, "Transfer-Encoding")) out.chunked = true;
    // A field without a value counts as absent, as it does for the routes
    // (the library drops it).
    if (value.empty()) continue;
    out.fields.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

std::optional<std::string_view> RequestHeadFields::header(std::string_view name) const {
  for (const auto& [k, v] : fields)
    if (base::equal_ignoring_ascii_case(k, name)) return std::string_view(v);
  return std::nullopt;
}

struct LoopbackServer::Impl {
  // The library's request processing on a stream of our own.
  struct Http : httplib::Server {
    using httplib::Server::process_request;
    // The library streams an answer (an event stream) only while its
    // listener reads as open, and ends it once it reads as closed. It never
    // listens here, so it never uses the value otherwise: our listener's
    // number while serving, none once the server stops.
    void mark_serving(int fd) { svr_sock_ = fd; }
    void mark_stopped() { svr_sock_ = INVALID_SOCKET; }
  };

  // Idle: waiting for its next request after serving one; Head: reading a
  // request's head (a new connection from its first bytes); Busy: serving a
  // request whose head came whole (a new connection whose whole head had
  // come when it was accepted too).
  enum class Phase { Idle, Head, Busy };
  struct Connection {
    int fd = -1;
    Phase phase = Phase::Head;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();  // when the phase began
  };

  struct CallRoute {
    std::string path;
    std::size_t max_body = 0;
    WatchedCallHandler call;
  };

  Http server;
  Limits limits;
  HeadCheck head_check;
  AnswerHeaders answer_headers;
  std::optional<CallRoute> call_route;
  base::UniqueFd listener;

  mutable base::Mutex mutex;
  bool started VARU_GUARDED_BY(mutex) = false;
  bool accepting VARU_GUARDED_BY(mutex) = true;
  bool stopping VARU_GUARDED_BY(mutex) = false;
  std::list<std::shared_ptr<Connection>> connections VARU_GUARDED_BY(mutex);
  std::size_t waiting VARU_GUARDED_BY(mutex) = 0;  // new connections without threads yet
  std::size_t draining VARU_GUARDED_BY(mutex) = 0;  // refused connections, out of the cap, ending

  // A refused connection leaves the cap at once, so that a client holding
  // it open keeps no seat; true when it may then be drained too (at most as
  // many at once as the cap; past that it closes after what the socket
  // takes at once). `end_drain` after a drain.
  bool leave_for_refusal(const std::shared_ptr<Connection>& c) {
    base::MutexLock lock(mutex);
    connections.remove(c);
    if (draining >= limits.connections) return false;
    ++draining;
    return true;
  }
  void end_drain() {
    base::MutexLock lock(mutex);
    --draining;
  }

  // Moves the connection to `phase`; false when it was closed for room or
  // the server stops while it would wait idle (the connection then ends).
  bool set_phase(const std::shared_ptr<Connection>& c, Phase phase) {
    base::MutexLock lock(mutex);
    if (std::find(connections.begin(), connections.end(), c) == connections.end()) return false;
    if (stopping && phase == Phase::Idle) return false;
    if (c->phase != phase) c->since = std::chrono::steady_clock::now();
    c->phase = phase;
    return true;
  }

  // The connection to close for a newcomer when the cap is reached: the
  // one idle longest since it served a request (with nothing of a next one
  // come), else, for a newcomer whose whole head came (`for_head`), the one
  // that has been reading its head longest (a real client sends its head at
  // once; one that trickles it, or that closes and comes back, mustn't keep
  // real calls out, nor close another such for room, which would chain);
  // none when nothing may make room.
  std::list<std::shared_ptr<Connection>>::iterator room_maker(bool for_head) VARU_REQUIRES(mutex) {
    const auto none = connections.end();
    auto pick = none;
    const auto older = [&](auto it) { return pick == none || (*it)->since < (*pick)->since; };
    for (auto it = connections.begin(); it != connections.end(); ++it)
      if ((*it)->phase == Phase::Idle && !has_bytes((*it)->fd) && older(it)) pick = it;
    if (pick != connections.end() || !for_head) return pick;
    for (auto it = connections.begin(); it != connections.end(); ++it)
      if ((*it)->phase != Phase::Busy && older(it)) pick = it;
    return pick;
  }

  // Whether the house is full of connections nothing may close for room.
  bool full_of_work() {
    base::MutexLock lock(mutex);
    return connections.size() >= limits.connections && room_maker(true) == connections.end();
  }

  static bool has_bytes(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
  }

  void forget(const std::shared_ptr<Connection>& c) {
    base::MutexLock lock(mutex);
    connections.remove(c);
  }

  bool is_stopping() const {
    base::MutexLock lock(mutex);
    return stopping;
  }
};

namespace {

// Reads one request head into `buffer` (which may hold its start already);
// its length with the blank line, or the refusal to send (0 when the
// client left or was closed).
std::expected<std::size_t, std::uint16_t> read_head(int fd, std::string& buffer, const LoopbackServer::Limits& limits) {
  const auto deadline = std::chrono::steady_clock::now() + limits.head_deadline;
  HeadScanner scanner;
  char chunk[16 * 1024];
  for (;;) {
    const auto scanned = scanner.scan(buffer);
    if (!scanned) return std::unexpected(scanned.error());
    if (*scanned != 0) return *scanned;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_for(fd, POLLIN, left)) return std::unexpected(408);
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(0);
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Whether the request is one the server's own call route takes.
bool takes_call(const LoopbackServer::Impl& self, const RequestHeadFields& head) {
  return self.call_route && head.method == "POST" && head.path == self.call_route->path && head.version == "HTTP/1.1" &&
         head.content_length && !head.chunked && !head.header("Expect");
}

// Serves one call of the server's own call route, its body within the
// route's limit: `buffer` holds the head (`head_len` bytes) and whatever came
// after it, and keeps what follows the body. False when the connection ends
// after it.
bool serve_own_call(const LoopbackServer::Impl& self, int fd, std::string& buffer, std::size_t head_len,
                    const RequestHeadFields& head) {
  const auto& route = *self.call_route;
  const auto timeout = self.limits.io_timeout;
  const std::uint64_t length = *head.content_length;
  buffer.erase(0, head_len);
  char chunk[16 * 1024];
  while (buffer.size() < length) {
    if (!wait_for(fd, POLLIN, timeout)) return false;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  Answer answer;
  std::size_t sent = 0;  // of the answer's start, by the watch of a half-closed caller
  {
    // The watch ends before the answer is written or the next request read.
    CallerWatch caller(fd, kAnswerStart);
    answer = call_answer(std::string_view(buffer).substr(0, length), route.call, caller);
    sent = caller.end();
  }
  buffer.erase(0, length);
  const auto connection = head.header("Connection");
  const bool close = self.is_stopping() || (connection && base::equal_ignoring_ascii_case(*connection, "close"));
  return send_all(fd, answer_bytes(answer, self.answer_headers, close).substr(sent), timeout) && !close;
}

using Phase = LoopbackServer::Impl::Phase;

// Answers a refusal on the connection, which ends after it, out of the cap.
void refuse(LoopbackServer::Impl& self, const std::shared_ptr<LoopbackServer::Impl::Connection>& c,
            const Answer& answer) {
  const bool drain = self.leave_for_refusal(c);
  send_refusal(c->fd, answer, self.answer_headers, self.limits.io_timeout, drain);
  if (drain) self.end_drain();
}

// Serves a connection from the phase it was admitted in.
void serve_connection(const std::shared_ptr<LoopbackServer::Impl>& self,
                      const std::shared_ptr<LoopbackServer::Impl::Connection>& c, Phase start) {
  const int fd = c->fd;
  const auto& limits = self->limits;
  std::string buffer;
  for (bool first = true;; first = false) {
    if (buffer.empty()) {
      // A new connection waits for its first byte as reading its head.
      if (!first && !self->set_phase(c, Phase::Idle)) break;
      if (!wait_for(fd, POLLIN, limits.idle_deadline)) break;
    }
    if (!self->set_phase(c, first ? start : Phase::Head)) break;
    auto head_len = read_head(fd, buffer, limits);
    if (!head_len) {
      if (head_len.error() != 0) refuse(*self, c, status_answer(head_len.error()));
      break;
    }
    if (!self->set_phase(c, Phase::Busy)) break;
    const auto parsed = parse_request_head(std::string_view(buffer).substr(0, *head_len));
    if (!parsed) {
      refuse(*self, c, status_answer(400));
      break;
    }
    if (self->head_check) {
      const RequestHead head{parsed->method, parsed->path,
                             [&parsed](std::string_view name) { return parsed->header(name); }};
      if (auto refusal = self->head_check(head)) {
        refuse(*self, c, *refusal);
        break;
      }
    }
    // A body declared over the server's limit, or the own call route's, is
    // never read.
    const bool own_call = takes_call(*self, *parsed);
    if (parsed->content_length &&
        *parsed->content_length >
            (own_call ? std::min(self->call_route->max_body, limits.max_body) : limits.max_body)) {
      refuse(*self, c, status_answer(413));
      break;
    }
    if (own_call) {
      if (!serve_own_call(*self, fd, buffer, *head_len, *parsed)) break;
      continue;
    }
    ConnectionStream stream(fd, std::move(buffer), limits.io_timeout);
    bool closed = false;
    const bool served = self->server.process_request(stream, self->is_stopping(), closed, [](httplib::Request&) {});
    // A body the route left unread would be read as the next request.
    const std::size_t body_read = stream.consumed() - std::min(stream.consumed(), *head_len);
    const bool body_left = parsed->chunked || (parsed->content_length && body_read < *parsed->content_length);
    if (!served || closed || body_left || self->is_stopping()) break;
    buffer = stream.rest();
  }
  self->forget(c);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// What a new connection has sent, looked at without reading it.
enum class Sent { Nothing, Part, Head, Gone };

// `scratch` is room for the look, and holds what was looked at after it.
Sent peek_sent(int fd, std::string& scratch) {
  scratch.resize(LoopbackServer::kMaxHead + 1);
  for (;;) {
    const ssize_t n = ::recv(fd, scratch.data(), scratch.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
      scratch.resize(static_cast<std::size_t>(n));
      // A head past its bounds counts as whole: its refusal comes at once.
      HeadScanner scanner;
      const auto scanned = scanner.scan(scratch);
      return !scanned || *scanned != 0 ? Sent::Head : Sent::Part;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::Nothing;
    return Sent::Gone;
  }
}

// A newcomer refused at the door, without waiting on it: what it has sent
// is taken (so the close doesn't reset the answer away), the 503 goes out
// if the socket takes it at once, and the connection closes.
void refuse_at_once(int fd, const AnswerHeaders& own) {
  char sink[16 * 1024];
  for (int i = 0; i < 4 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  if (send_all(fd, answer_bytes(status_answer(503), own, true), std::chrono::milliseconds(0))) ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

// A new connection whose whole request has come (`sent`, looked at without
// reading it) and that the owner's head check refuses: the refusal is
// written at once, without a thread or a seat, and the connection closes.
// False, with nothing done, when the request goes on, or when it isn't whole
// yet (a body still to come): a connection of its own then answers and
// drains it.
bool refused_at_door(const LoopbackServer::Impl& self, int fd, std::string_view sent) {
  if (!self.head_check) return false;
  HeadScanner scanner;
  const auto head_len = scanner.scan(sent);
  if (!head_len || *head_len == 0) return false;
  const auto parsed = parse_request_head(sent.substr(0, *head_len));
  if (!parsed || parsed->chunked || sent.size() - *head_len < parsed->content_length.value_or(0)) return false;
  const auto refusal = self.head_check(
      RequestHead{parsed->method, parsed->path, [&parsed](std::string_view name) { return parsed->header(name); }});
  if (!refusal) return false;
  // What was looked at is taken, so the close doesn't reset the answer away.
  char sink[16 * 1024];
  for (std::size_t left = sent.size(); left > 0;) {
    const ssize_t n = ::recv(fd, sink, std::min(left, sizeof sink), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= static_cast<std::size_t>(n);
  }
  send_refusal(fd, *refusal, self.answer_headers, std::chrono::milliseconds(0), false);
  ::close(fd);
  return true;
}

// Gives a new connection that has sent something a thread, making room or
// refusing it.
void admit(const std::shared_ptr<LoopbackServer::Impl>& self, int fd, Sent sent) {
  auto c = std::make_shared<LoopbackServer::Impl::Connection>();
  c->fd = fd;
  const Phase start = sent == Sent::Head ? Phase::Busy : Phase::Head;
  c->phase = start;
  bool room = true;
  {
    base::MutexLock lock(self->mutex);
    if (self->connections.size() >= self->limits.connections) {
      const auto closed = self->room_maker(sent == Sent::Head);
      room = closed != self->connections.end();
      if (room) {
        // Its thread sees the shut socket and ends; it closes the descriptor.
        ::shutdown((*closed)->fd, SHUT_RDWR);
        self->connections.erase(closed);
      }
    }
    if (room) self->connections.push_back(c);
  }
  if (!room) {
    // Refused now, never queued.
    refuse_at_once(fd, self->answer_headers);
    return;
  }
  try {
    // The thread keeps the server's state alive; stop() ends its connection.
    std::thread([self, c, start] { serve_connection(self, c, start); }).detach();
  } catch (const std::system_error& e) {
    core::log::warn(kTarget, "a connection couldn't get a thread: {}", e.what());
    self->forget(c);
    ::close(fd);
  }
}

// A plain handler as one that doesn't look at its caller.
WatchedCallHandler unwatched(CallHandler call) {
  return [call = std::move(call)](std::string_view method, const std::optional<core::json::Value>& params,
                                  CallerWatch&) { return call(method, params); };
}

// The most connections taken from the listener before the waiting ones are
// looked at again.
constexpr std::size_t kAcceptBatch = 64;

// Accepts connections and holds those that have sent nothing yet, without
// threads, until their first bytes come (then `admit`), they leave or their
// idle deadline passes; the one waiting longest makes room for a newcomer.
void accept_loop(const std::shared_ptr<LoopbackServer::Impl>& self) {
  struct Waiting {
    int fd;
    std::chrono::steady_clock::time_point until;
  };
  const int listener = self->listener.get();
  const auto& limits = self->limits;
  const std::size_t room = std::max<std::size_t>(limits.waiting, 1);
  std::deque<Waiting> waiting;
  std::vector<pollfd> polled;
  std::string scratch;
  // Whether the connection is taken care of (admitted, refused or closed)
  // rather than still silent.
  const auto settle = [&](int fd) {
    const Sent sent = peek_sent(fd, scratch);
    if (sent == Sent::Head && refused_at_door(*self, fd, scratch)) return true;
    if (sent == Sent::Gone) ::close(fd);
    if (sent == Sent::Part || sent == Sent::Head) admit(self, fd, sent);
    return sent != Sent::Nothing;
  };
  const auto drop_oldest = [&] {
    if (!settle(waiting.front().fd)) ::close(waiting.front().fd);
    waiting.pop_front();
  };
  for (bool failed = false; !failed;) {
    polled.assign(1, pollfd{listener, POLLIN, 0});
    for (const auto& w : waiting) polled.push_back({w.fd, POLLIN, 0});
    int timeout = -1;
    if (!waiting.empty()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(waiting.front().until - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    {
      base::MutexLock lock(self->mutex);
      if (!self->accepting) break;
    }
    // The waiting ones first: one that has gone frees its place before a
    // newcomer needs it.
    const auto now = std::chrono::steady_clock::now();
    std::deque<Waiting> still;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (polled[i + 1].revents != 0 && settle(waiting[i].fd)) continue;
      if (now >= waiting[i].until) {
        ::close(waiting[i].fd);
        continue;
      }
      still.push_back(waiting[i]);
    }
    waiting.swap(still);
    for (std::size_t n = 0; polled[0].revents != 0 && n < kAcceptBatch; ++n) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          if (!waiting.empty()) {
            drop_oldest();
            continue;
          }
          // Out of descriptors: wait a little rather than spin.
          ::poll(nullptr, 0, 100);
          break;
        }
        failed = true;
        break;
      }
      if (settle(fd)) continue;
      if (self->full_of_work()) {
        // Every connection serves a request: nothing to wait for.
        refuse_at_once(fd, self->answer_headers);
        continue;
      }
      if (waiting.size() >= room) drop_oldest();
      waiting.push_back({fd, now + limits.idle_deadline});
    }
    base::MutexLock lock(self->mutex);
    self->waiting = waiting.size();
  }
  // Accepted connections are still served until they stay idle too long,
  // unless the server stops.
  const bool stopping = self->is_stopping();
  for (const auto& w : waiting) {
    if (stopping)
      ::close(w.fd);
    else
      admit(self, w.fd, Sent::Part);
  }
  base::MutexLock lock(self->mutex);
  self->waiting = 0;
  self->listener.reset();
}

}  // namespace

core::TextResult<std::shared_ptr<LoopbackServer>> LoopbackServer::bind(Limits limits) { return bind(limits, 0); }

core::TextResult<std::shared_ptr<LoopbackServer>> LoopbackServer::bind(Limits limits, std::uint16_t port) {
  std::shared_ptr<LoopbackServer> out(new LoopbackServer());
  out->impl_ = std::make_shared<Impl>();
  Impl* impl = out->impl_.get();
  impl->limits = limits;
  impl->server.set_payload_max_length(limits.max_body);
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(std::string(std::strerror(errno)));
  int yes = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // Accepted connections inherit it. The library writes an answer's head and
  // body apart: without it the body waits for the client's delayed
  // acknowledgement (about 40 ms a call on a kept connection).
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  // The system hands over a connection only once its first bytes have come
  // (or about a second has passed): until then it holds it itself, so a
  // flood of connections that send nothing, coming back as soon as they are
  // closed, can't push a real client out of the waiting room before its
  // head comes.
  const int defer_seconds = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), SOMAXCONN) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  out->port_ = ntohs(addr.sin_port);
  impl->server.mark_serving(fd.get());
  base::MutexLock lock(impl->mutex);
  impl->listener = std::move(fd);
  return out;
}

LoopbackServer::~LoopbackServer() { stop_accepting(); }

httplib::Server& LoopbackServer::http() { return impl_->server; }

void LoopbackServer::set_head_check(HeadCheck check) { impl_->head_check = std::move(check); }

void LoopbackServer::set_answer_headers(AnswerHeaders headers) {
  httplib::Headers library;
  for (const auto& [k, v] : headers) library.emplace(k, v);
  impl_->server.set_default_headers(std::move(library));
  impl_->answer_headers = std::move(headers);
}

void LoopbackServer::set_call_route(std::string path, std::size_t max_body, CallHandler call) {
  set_call_route(std::move(path), max_body, unwatched(std::move(call)));
}

void LoopbackServer::set_call_route(std::string path, std::size_t max_body, WatchedCallHandler call) {
  impl_->call_route = Impl::CallRoute{std::move(path), max_body, std::move(call)};
}

std::size_t LoopbackServer::open_connections() const {
  base::MutexLock lock(impl_->mutex);
  return impl_->connections.size() + impl_->waiting;
}

std::size_t LoopbackServer::idle_connections() const {
  base::MutexLock lock(impl_->mutex);
  return static_cast<std::size_t>(
      std::count_if(impl_->connections.begin(), impl_->connections.end(),
                    [](const auto& c) { return c->phase == Impl::Phase::Idle; }));
}

void LoopbackServer::start() {
  {
    base::MutexLock lock(impl_->mutex);
    if (!impl_->accepting || impl_->started) return;  // stopped before it served
    impl_->started = true;
  }
  // The loop keeps the server's state alive; stop_accepting() wakes it to end.
  std::thread([keep = impl_] { accept_loop(keep); }).detach();
}

void LoopbackServer::stop_accepting() {
  if (!impl_) return;
  base::MutexLock lock(impl_->mutex);
  if (!impl_->accepting) return;
  impl_->accepting = false;
  if (!impl_->listener) return;
  if (impl_->started) {
    // A listening socket shut down refuses new connections and wakes the
    // accept loop, which closes it.
    ::shutdown(impl_->listener.get(), SHUT_RDWR);
  } else {
    impl_->listener.reset();
  }
}

void LoopbackServer::stop() {
  if (!impl_) return;
  stop_accepting();
  impl_->server.mark_stopped();
  base::MutexLock lock(impl_->mutex);
  impl_->stopping = true;
  // Idle connections end now; busy ones after their current request.
  for (const auto& c : impl_->connections)
    if (c->phase == Impl::Phase::Idle) ::shutdown(c->fd, SHUT_RD);
}

void put_answer(httplib::Response& res, const Answer& a) {
  res.status = a.status;
  std::string type;
  for (const auto& [k, v] : a.headers) {
    if (k == "Content-Type")
      type = v;
    else
      res.set_header(k, v);
  }
  if (!a.body.empty() || !type.empty()) res.set_content(a.body, type.empty() ? "text/plain" : type);
}

HeaderLookup request_headers(const httplib::Request& req) {
  return [&req](std::string_view name) -> std::optional<std::string_view> {
    const auto [first, last] = req.headers.equal_range(std::string(name));
    if (first == last) return std::nullopt;
    return std::string_view(first->second);
  };
}

std::optional<std::string> read_limited_body(const httplib::Request& req, const httplib::ContentReader& read,
                                             std::size_t limit) {
  std::string body;
  BodyLimit counter(limit);
  const bool framed = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
  const bool whole = !framed || read([&](const char* data, std::size_t n) { return counter.take(body, {data, n}); });
  if (!whole || counter.exceeded()) return std::nullopt;
  return body;
}

nlohmann::ordered_json call_envelope(core::Result<nlohmann::ordered_json> result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (result) {
    out["ok"] = true;
    out["result"] = std::move(*result);
    return out;
  }
  out["error"] = core::command_error_json(core::command_error_from_core(result.error()));
  core::json::sort_keys(out["error"]);
  out["ok"] = false;
  return out;
}

Answer call_answer(std::string_view body, const CallHandler& call) {
  CallerWatch caller(-1);
  return call_answer(body, unwatched(call), caller);
}

Answer call_answer(std::string_view body, const WatchedCallHandler& call, CallerWatch& caller) {
  const auto doc = core::json::Document::parse(body);
  if (!doc) return status_answer(400);
  const core::json::Value root = doc->root();
  std::string method;
  std::optional<core::json::Value> params;
  if (root.is_object()) {
    if (auto m = root.find("method"); m && m->is_string()) method = m->string().value_or("");
    params = root.find("params");
  }
  return json_response(call_envelope(call(method, params, caller)));
}

void serve_call_route(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read,
                      std::size_t limit, const CallHandler& call) {
  serve_call_route(req, res, read, limit, unwatched(call));
}

void serve_call_route(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read,
                      std::size_t limit, const WatchedCallHandler& call) {
  const auto body = read_limited_body(req, read, limit);
  if (!body) {
    put_answer(res, status_answer(413));
    res.set_header("Connection", "close");
    return;
  }
  CallerWatch caller(-1);
  put_answer(res, call_answer(*body, call, caller));
}

}  // namespace varu::online::local_http
