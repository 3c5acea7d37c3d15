// A scripted Source RCON server on 127.0.0.1 for tests: each accepted
// connection runs the test's script on a thread of its own, which reads the
// client's packets and writes whatever bytes it likes (well-formed packets,
// hostile lengths, silence), so that a client's handling of every answer can
// be checked. Connections and packets are counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace varu::testing {

struct RconPeerPacket {
  std::int32_t id = 0;
  std::int32_t type = 0;
  std::string body;
};

class RconPeerConnection {
 public:
  explicit RconPeerConnection(int fd) : fd_(fd) {}
  // The client's next packet; none when it closed the connection.
  std::optional<RconPeerPacket> read();
  void write_raw(std::string_view bytes);
  void write(std::int32_t id, std::int32_t type, std::string_view body);
  // Reads the login and answers it: its id when `accept`, else -1.
  std::optional<RconPeerPacket> login(bool accept = true);

 private:
  int fd_;
  std::string buffer_;
};

class FakeRcon {
 public:
  using Script = std::function<void(RconPeerConnection&, int connection_number)>;
  explicit FakeRcon(Script script);
  ~FakeRcon();
  FakeRcon(const FakeRcon&) = delete;
  FakeRcon& operator=(const FakeRcon&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  void serve();
  Script script_;
  base::UniqueFd listen_fd_;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<base::UniqueFd> fds_;
};

// The bytes of one packet, as a server sends it.
std::string rcon_packet_bytes(std::int32_t id, std::int32_t type, std::string_view body, int terminators = 2);

}  // namespace varu::testing
