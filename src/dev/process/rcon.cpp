/*
 * Runs RCON commands over a non-blocking TCP socket, with poll giving the waits their bounds.
 * `rcon_command` works out the address, locks the slot and opens a connection if the slot has
 * none; `exchange` then sends the command and gathers reply packets until the marker is answered.
 * `send` and `read` lie below it, and bytes received beyond one packet stay in the connection's
 * buffer for the next `read`. An error can leave part of a packet or late answers behind, so a
 * connection whose exchange failed is dropped, not used again.
 */
#include "dev/process/rcon.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/error.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace {

using core::CoreError;
using core::fail;

constexpr std::chrono::milliseconds kIoTimeout{5000};
constexpr std::int32_t kMaxPacketLength = 65536;
// An id, a type and two NUL bytes (4 + 4 + 2): the length of a packet with an empty body.
constexpr std::int32_t kMinPacketLength = 10;

CoreError rcon_failed(std::string detail) {
  return CoreError::area("rcon_failed", "The RCON connection failed.", {}, std::move(detail));
}

void put_le32(std::string& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}

std::int32_t get_le32(std::string_view b, std::size_t at) {
  std::uint32_t u = 0;
  // The step through unsigned char matters: a plain char of 0xff may be negative and would set the
  // higher bytes too.
  for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return static_cast<std::int32_t>(u);
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  // The cast cuts off fractions, so less than a millisecond left already counts as expired.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Connects to one address within the deadline; the error text on failure.
core::TextResult<base::UniqueFd> connect_one(const addrinfo* ai, std::chrono::steady_clock::time_point deadline) {
  base::UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
  if (!fd) return std::unexpected(std::string(std::strerror(errno)));
  // A non-blocking connect normally returns EINPROGRESS; its outcome is known once poll finds the
  // socket writable.
  if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS)
    return std::unexpected(std::string(std::strerror(errno)));
  while (true) {
    pollfd p{fd.get(), POLLOUT, 0};
    const int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::unexpected(std::string("timed out"));
    break;
  }
  // Writable means just that the attempt is over; SO_ERROR tells whether it failed, as with a
  // refused connection.
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) return std::unexpected(std::string(std::strerror(err)));
  return fd;
}

}  // namespace

std::string encode_rcon_packet(std::int32_t id, std::int32_t type, std::string_view body) {
  std::string out;
  out.reserve(body.size() + 14);
  // The length doesn't count its own four bytes: "list" gives a length of 14 in a packet of 18
  // bytes.
  put_le32(out, static_cast<std::int32_t>(body.size() + 10));
  put_le32(out, id);
  put_le32(out, type);
  out.append(body);
  out.append(2, '\0');
  return out;
}

core::Result<std::variant<std::monostate, DecodedRconPacket>> decode_rcon_packet(std::string_view bytes) {
  if (bytes.size() < 4) return std::monostate{};
  const std::int32_t length = get_le32(bytes, 0);
  // Checked before the rest has arrived, so a bad length fails at once and never becomes a size to
  // wait for.
  if (length < kMinPacketLength || length > kMaxPacketLength)
    return fail(CoreError::invalid_data("RCON reply", fmt::format("packet length {}", length)));
  const std::size_t total = static_cast<std::size_t>(length) + 4;
  if (bytes.size() < total) return std::monostate{};
  std::string_view body = bytes.substr(12, total - 12);
  // At most two NULs come off, so a packet that ends in one or none keeps its whole text.
  for (int i = 0; i < 2 && !body.empty() && body.back() == '\0'; ++i) body.remove_suffix(1);
  DecodedRconPacket d{{get_le32(bytes, 4), get_le32(bytes, 8), core::utf8_lossy(body)}, total};
  return d;
}

std::optional<std::string> rcon_target(const ServerConfig& config) {
  if (!config.ports.rcon || !config.rcon_password) return std::nullopt;
  std::string host = "127.0.0.1";
  if (const auto* ext = std::get_if<ExternalLocation>(&config.location)) {
    // An address without a colon is kept whole, since `substr` takes `npos` as "to the end".
    host = ext->rcon_host ? *ext->rcon_host : ext->address.substr(0, ext->address.find(':'));
  }
  return fmt::format("{}:{}", host, *config.ports.rcon);
}

core::Result<RconConnection> RconConnection::open(const std::string& address, const std::string& password,
                                                  RconDeadlines deadlines) {
  // Both deadlines start before the name is resolved, so time spent on resolving and connecting
  // also counts against the login.
  const auto deadline = std::chrono::steady_clock::now() + kIoTimeout;
  const auto login_deadline = std::chrono::steady_clock::now() + deadlines.login;
  auto unreachable = [&](std::string why) {
    return fail(CoreError::area("rcon_unreachable", "The server's RCON port doesn't answer.", {},
                                fmt::format("{}: {}", address, why)));
  };
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return unreachable("could not resolve to any address");
  const std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int gai = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (gai != 0 || !found) return unreachable(gai != 0 ? ::gai_strerror(gai) : "could not resolve to any address");
  std::string last_error = "could not resolve to any address";
  base::UniqueFd fd;
  // The addresses are tried in turn under one shared deadline; the first that connects ends the
  // loop, and otherwise the last error is reported.
  for (const addrinfo* ai = found; ai && !fd; ai = ai->ai_next) {
    if (remaining_ms(deadline) == 0) {
      last_error = "timed out";
      break;
    }
    auto c = connect_one(ai, deadline);
    if (c)
      fd = std::move(*c);
    else last_error = c.error();
  }
  ::freeaddrinfo(found);
  if (!fd) return unreachable(last_error);
  const int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  RconConnection conn(std::move(fd));
  const std::int32_t login = VARU_TRY(conn.send(kRconLogin, password));
  for (std::size_t passed = 0;; ++passed) {
    // 64 packets may be passed over; the 65th must be the login's answer.
    if (passed > kMaxRconForeignPackets) return fail(rcon_failed("the login got no answer of its own"));
    RconPacket p = VARU_TRY(conn.read(login_deadline));
    // An empty reply packet with the login's own id may come first; taking it for the answer would
    // miss a refusal that follows.
    if (p.type != kRconCommand) continue;
    if (p.id == -1) return fail(CoreError::area("rcon_bad_password", "The server refused the RCON password."));
    if (p.id == login) return conn;
  }
}

core::Result<std::int32_t> RconConnection::send(std::int32_t type, std::string_view body) {
  const std::int32_t id = next_id_;
  // Wrapping to 1 avoids signed overflow and keeps ids clear of -1, which `open` takes as a
  // refused login.
  next_id_ = next_id_ == 2147483647 ? 1 : next_id_ + 1;
  const std::string bytes = encode_rcon_packet(id, type, body);
  const auto deadline = std::chrono::steady_clock::now() + kIoTimeout;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could end
    // the process. A short write goes on from `sent`.
    const ssize_t n = ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_.get(), POLLOUT, 0};
      const int r = ::poll(&p, 1, remaining_ms(deadline));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return fail(rcon_failed("write timed out"));
      continue;
    }
    return fail(rcon_failed(n == 0 ? "the write took no byte" : std::strerror(errno)));
  }
  return id;
}

core::Result<RconPacket> RconConnection::read(std::chrono::steady_clock::time_point deadline) {
  char chunk[4096];
  while (true) {
    // Decoding comes before any wait: the last recv may have brought this packet whole, and poll
    // would then wait for bytes already here.
    auto decoded = VARU_TRY(decode_rcon_packet(buffer_));
    if (auto* d = std::get_if<DecodedRconPacket>(&decoded)) {
      buffer_.erase(0, d->used);
      return std::move(d->packet);
    }
    const int left = remaining_ms(deadline);
    if (left == 0) return fail(rcon_failed("the answer took too long"));
    pollfd p{fd_.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, std::min(left, static_cast<int>(kIoTimeout.count())));
    if (r < 0 && errno == EINTR) continue;
    // Tells the two timeouts apart: with 300 ms left the overall deadline has run out, while with
    // 30 s left poll gave up after 5 s of silence.
    if (r == 0 && left <= kIoTimeout.count()) return fail(rcon_failed("the answer took too long"));
    if (r == 0) return fail(rcon_failed("no reply"));
    if (r < 0) return fail(rcon_failed(std::strerror(errno)));
    const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n == 0) return fail(rcon_failed("connection closed"));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(rcon_failed(std::strerror(errno)));
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

core::Result<std::string> RconConnection::exchange(std::string_view command, RconDeadlines deadlines) {
  const auto deadline = std::chrono::steady_clock::now() + deadlines.exchange;
  const std::int32_t id = VARU_TRY(send(kRconCommand, command));
  std::optional<std::int32_t> marker;
  std::string reply;
  std::size_t foreign = 0;
  while (true) {
    RconPacket p = VARU_TRY(read(deadline));
    // The marker is sent after the command, so a server that answers in order has sent the whole
    // reply by now. The body of the marker's answer isn't part of the reply.
    if (marker && p.id == *marker) return reply;
    if (p.id != id) {
      // Answers to other requests (an earlier, abandoned one) are passed over, a few.
      if (++foreign > kMaxRconForeignPackets) return fail(rcon_failed("too many packets for other requests"));
      continue;
    }
    // Checked before appending, so `reply` never grows past the limit.
    if (reply.size() + p.body.size() > kMaxRconReply) return fail(CoreError::invalid_data("RCON reply", "too long"));
    reply += p.body;
    if (!marker) marker = VARU_TRY(send(kRconReply, ""));
  }
}

core::Result<std::string> rcon_command(RconSlot& slot, const ServerConfig& config, std::string_view command,
                                       RconDeadlines deadlines) {
  auto address = rcon_target(config);
  if (!address) return fail(CoreError::area("rcon_disabled", "RCON isn't set up for this server."));
  const std::string password = *config.rcon_password;
  base::MutexLock lock(slot.lock_);
  std::optional<CoreError> last;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!slot.connection_) {
      auto opened = RconConnection::open(*address, password, deadlines);
      // A failure to connect or log in returns here without a second attempt, so a wrong password
      // is sent once per call.
      if (!opened) return fail(std::move(opened).error());
      slot.connection_.emplace(std::move(*opened));
    }
    auto reply = slot.connection_->exchange(command, deadlines);
    if (reply) return reply;
    // The next pass opens a new connection and sends the command again, so a server that ran it
    // before the failure may run it twice.
    slot.connection_.reset();
    last = std::move(reply).error();
  }
  return fail(std::move(*last));
}

}  // namespace varu::dev
