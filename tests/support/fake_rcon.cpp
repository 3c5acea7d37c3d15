/*
 * Listens on a loopback TCP port and runs the test's script against each accepted connection on
 * its own worker thread. The constructor binds, learns the port and starts the accept loop in
 * serve(), which hands each socket to a RconPeerConnection that cuts the byte stream into packets.
 * On destruction the accept loop ends first, then the sockets are shut down to wake blocked
 * scripts, then the workers are joined.
 */
#include "tests/support/fake_rcon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace varu::testing {

namespace {

// Least significant byte first: 10 becomes the bytes 0a 00 00 00.
void put(std::string& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}

std::int32_t get(std::string_view b, std::size_t at) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return static_cast<std::int32_t>(u);
}

}  // namespace

std::string rcon_packet_bytes(std::int32_t id, std::int32_t type, std::string_view body, int terminators) {
  std::string out;
  // The length field doesn't count its own four bytes: an empty body with two terminators gives 0
  // + 8 + 2 = 10.
  put(out, static_cast<std::int32_t>(body.size() + 8 + terminators));
  put(out, id);
  put(out, type);
  out.append(body);
  out.append(static_cast<std::size_t>(terminators), '\0');
  return out;
}

std::optional<RconPeerPacket> RconPeerConnection::read() {
  char chunk[4096];
  while (true) {
    if (buffer_.size() >= 4) {
      const std::int32_t length = get(buffer_, 0);
      // Ten is the length of a packet with an empty body. For a length of 14 the frame takes 18
      // bytes and the body is the 4 bytes from offset 12.
      if (length >= 10 && buffer_.size() >= static_cast<std::size_t>(length) + 4) {
        RconPeerPacket p{get(buffer_, 4), get(buffer_, 8), buffer_.substr(12, static_cast<std::size_t>(length) - 10)};
        // Bytes past this frame stay buffered for the next read().
        buffer_.erase(0, static_cast<std::size_t>(length) + 4);
        return p;
      }
    }
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return std::nullopt;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

void RconPeerConnection::write_raw(std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void RconPeerConnection::write(std::int32_t id, std::int32_t type, std::string_view body) {
  write_raw(rcon_packet_bytes(id, type, body));
}

std::optional<RconPeerPacket> RconPeerConnection::login(bool accept) {
  auto p = read();
  if (!p) return p;
  write(accept ? p->id : -1, 2, "");
  return p;
}

FakeRcon::FakeRcon(Script script) : script_(std::move(script)) {
  listen_fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  // The port stays zero, so the kernel picks a free one, which getsockname reports below.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_.get(), 16);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { serve(); });
}

void FakeRcon::serve() {
  while (!stopping_.load()) {
    pollfd p{listen_fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;  // looks at the stop flag between waits
    base::UniqueFd conn(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) continue;
    const int fd = conn.get();
    const int number = ++connections_;
    std::lock_guard lock(mutex_);
    // fds_ keeps the descriptor open until the destructor has joined the workers, so the number
    // the worker copied can't be reused meanwhile.
    fds_.push_back(std::move(conn));
    workers_.emplace_back([this, fd, number] {
      RconPeerConnection c(fd);
      script_(c, number);
      ::shutdown(fd, SHUT_RDWR);
    });
  }
}

FakeRcon::~FakeRcon() {
  stopping_.store(true);
  // Joined before the shutdowns, so no connection can be added after them.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (const auto& fd : fds_) ::shutdown(fd.get(), SHUT_RDWR);  // ends scripts blocked in a read
  }
  for (auto& w : workers_) w.join();
}

}  // namespace varu::testing
