// The guests' UDP traffic: QUIC datagrams with a 5-byte header (target
// index, then the relay's flow id, big-endian) and one loopback UDP socket
// per flow, connected to its target.
//
// Flows are state of the session's poll loop: each flow's socket is polled
// for the target's answers, which go back as datagrams with the same
// header. At most 256 flows per target; a sweep (the first at once, then
// every sweep period) removes the flows quiet for the idle limit or longer.
#pragma once

#include <poll.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "relay/config.h"
#include "relay/guest_streams.h"

namespace varu::relay {

inline constexpr std::size_t kMaxFlowsPerTarget = 256;
inline constexpr std::size_t kDatagramHeader = 5;

struct DatagramHeader {
  std::uint8_t index = 0;
  std::uint32_t flow = 0;
};

// The header of a datagram; none when it is shorter than 5 bytes.
std::optional<DatagramHeader> read_datagram_header(std::span<const std::uint8_t> datagram);
// The header followed by the payload.
std::string make_datagram(DatagramHeader header, std::span<const std::uint8_t> payload);

class UdpFlows {
 public:
  using SendBack = std::function<void(std::string datagram)>;
  // `send_back` takes the targets' answers as datagrams. Time is the
  // runtime's clock (core::async::Clock), which a test moves by hand.
  UdpFlows(SendBack send_back, const RelayTargets& targets, const RelayTimings& timings, std::size_t in_budget);
  ~UdpFlows();
  UdpFlows(const UdpFlows&) = delete;
  UdpFlows& operator=(const UdpFlows&) = delete;

  void on_datagram(std::span<const std::uint8_t> datagram);
  void add_polls(std::vector<pollfd>& fds);
  void handle_polls(std::span<const pollfd> fds);
  std::chrono::steady_clock::time_point next_deadline() const;
  void handle_deadlines(std::chrono::steady_clock::time_point now);

  std::size_t size() const { return flows_.size(); }

 private:
  struct Flow {
    int fd = -1;
    DatagramHeader header;
    std::uint64_t last_active_ms = 0;
    std::deque<std::string> to_target;  // waiting for room in the socket
    std::chrono::steady_clock::time_point paused_until{};
  };
  std::uint64_t now_ms() const;
  void remove(std::uint64_t key);
  void send_to_target(Flow& f);
  void read_answers(Flow& f);

  SendBack send_back_;
  const RelayTargets& targets_;
  const RelayTimings& timings_;
  std::size_t in_budget_;
  std::size_t queued_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_sweep_;
  std::unordered_map<std::uint64_t, Flow> flows_;
  std::array<std::size_t, 256> per_target_{};
  std::vector<std::uint64_t> polled_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(65535);
};

}  // namespace varu::relay
