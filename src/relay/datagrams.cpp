/*
 * Carries UDP between guests and targets through one connected, non-blocking socket per flow. A
 * guest's datagram finds or makes its flow and is sent at once, or waits in the flow's queue while
 * the socket is full. The poll loop later drains the queues and reads the answers, which go to the
 * callback under the flow's own header. One byte count covers the queues of all flows together.
 * Each poll round needs add_polls before handle_polls, since results are matched to flows by the
 * order recorded there.
 */
#include "relay/datagrams.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/async/clock.h"

namespace varu::relay {

std::optional<DatagramHeader> read_datagram_header(std::span<const std::uint8_t> d) {
  if (d.size() < kDatagramHeader) return std::nullopt;
  // Each byte is widened to 32 bits before its shift; as a plain int, a first byte of 0x80 or more
  // would overflow at 24 bits.
  return DatagramHeader{d[0], (std::uint32_t{d[1]} << 24) | (std::uint32_t{d[2]} << 16) | (std::uint32_t{d[3]} << 8) |
                                  std::uint32_t{d[4]}};
}

std::string make_datagram(DatagramHeader h, std::span<const std::uint8_t> payload) {
  std::string d(kDatagramHeader + payload.size(), '\0');
  d[0] = static_cast<char>(h.index);
  d[1] = static_cast<char>(h.flow >> 24);
  d[2] = static_cast<char>(h.flow >> 16);
  d[3] = static_cast<char>(h.flow >> 8);
  d[4] = static_cast<char>(h.flow);
  std::copy(payload.begin(), payload.end(), d.begin() + kDatagramHeader);
  return d;
}

UdpFlows::UdpFlows(SendBack send_back, const RelayTargets& targets, const RelayTimings& timings, std::size_t in_budget)
    : send_back_(std::move(send_back)),
      targets_(targets),
      timings_(timings),
      in_budget_(in_budget),
      start_(core::async::Clock::now()),
      next_sweep_(start_) {}

UdpFlows::~UdpFlows() {
  // A flow holds a bare descriptor, so the table has to close it, here and in remove.
  for (auto& [key, f] : flows_) ::close(f.fd);
}

std::uint64_t UdpFlows::now_ms() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(core::async::Clock::now() - start_).count());
}

void UdpFlows::remove(std::uint64_t key) {
  auto it = flows_.find(key);
  if (it == flows_.end()) return;
  // Bytes still waiting go back to the shared budget; otherwise it would shrink for good with each
  // flow removed.
  for (const std::string& d : it->second.to_target) queued_ -= d.size();
  ::close(it->second.fd);
  --per_target_[it->second.header.index];
  flows_.erase(it);
}

void UdpFlows::on_datagram(std::span<const std::uint8_t> datagram) {
  auto header = read_datagram_header(datagram);
  if (!header || header->index >= targets_.udp.size()) return;
  // Index and flow id share one key without overlap: index 1 with flow 7 is 0x100000007. The same
  // id on two targets makes two flows.
  const std::uint64_t key = (std::uint64_t{header->index} << 32) | header->flow;
  auto it = flows_.find(key);
  if (it == flows_.end()) {
    // At the limit only new flows are refused; datagrams of flows already in the table don't get
    // here.
    if (per_target_[header->index] >= kMaxFlowsPerTarget) return;
    const SocketAddress& target = targets_.udp[header->index];
    // The socket is bound to the loopback address of the target's family. For IPv4, port 0 lets
    // the kernel pick a port for each flow.
    SocketAddress local;
    local.v6 = target.v6;
    if (target.v6) local.ip[15] = 1;
    else local = SocketAddress::v4_of(0x7f000001, 0);
    sockaddr_storage la{}, ta{};
    const socklen_t ll = local.to_sockaddr(la);
    const socklen_t tl = target.to_sockaddr(ta);
    const int fd = ::socket(target.v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&la), ll) != 0) {
      ::close(fd);
      return;
    }
    int rv;
    do rv = ::connect(fd, reinterpret_cast<sockaddr*>(&ta), tl);
    while (rv != 0 && errno == EINTR);
    if (rv != 0) {
      ::close(fd);
      return;
    }
    // Only a connected socket enters the table, and the target's count rises with it. The failures
    // above close the descriptor themselves and leave no trace, so the flow's next datagram tries
    // again.
    Flow f;
    f.fd = fd;
    f.header = *header;
    it = flows_.emplace(key, std::move(f)).first;
    ++per_target_[header->index];
  }
  Flow& f = it->second;
  f.last_active_ms = now_ms();
  const auto payload = datagram.subspan(kDatagramHeader);
  // With older datagrams still waiting, a new one queues behind them to keep the order. One that
  // would exceed the budget is dropped: at 1000 bytes with 900 queued, 100 more fit and 101 don't.
  if (!f.to_target.empty()) {
    if (queued_ + payload.size() > in_budget_) return;
    f.to_target.emplace_back(reinterpret_cast<const char*>(payload.data()), payload.size());
    queued_ += payload.size();
    return;
  }
  for (;;) {
    const ssize_t n = ::send(f.fd, payload.data(), payload.size(), 0);
    if (n >= 0) return;
    if (errno == EINTR) continue;
    // No room now: it waits for the socket, within the in budget.
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && queued_ + payload.size() <= in_budget_) {
      f.to_target.emplace_back(reinterpret_cast<const char*>(payload.data()), payload.size());
      queued_ += payload.size();
    }
    return;
  }
}

void UdpFlows::send_to_target(Flow& f) {
  while (!f.to_target.empty()) {
    const std::string& d = f.to_target.front();
    const ssize_t n = ::send(f.fd, d.data(), d.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // Reached when the datagram was sent and also when it failed for good, so a bad one can't
    // block those behind it. The size is taken off first because d refers to the element about to
    // be popped.
    queued_ -= d.size();
    f.to_target.pop_front();
  }
}

void UdpFlows::read_answers(Flow& f) {
  // The bound keeps one busy flow from holding up the loop; what is left shows up in the next
  // poll.
  for (int i = 0; i < 64; ++i) {
    const ssize_t n = ::recv(f.fd, buffer_.data(), buffer_.size(), 0);
    // Zero is an empty datagram here, not an end of stream, and is passed on as a bare header.
    if (n >= 0) {
      f.last_active_ms = now_ms();
      // Too large, datagrams off or the connection gone: the answer is lost.
      send_back_(make_datagram(f.header, std::span(buffer_.data(), static_cast<std::size_t>(n))));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    // A refused port reported back, and the like: pause, then go on.
    f.paused_until = core::async::Clock::now() + std::chrono::milliseconds(10);
    return;
  }
}

void UdpFlows::add_polls(std::vector<pollfd>& fds) {
  polled_.clear();
  const auto now = core::async::Clock::now();
  for (auto& [key, f] : flows_) {
    short events = 0;
    if (f.paused_until <= now) events |= POLLIN;
    if (!f.to_target.empty()) events |= POLLOUT;
    // Leaving before both pushes keeps polled_ in step with the entries added to fds.
    if (events == 0) continue;
    fds.push_back(pollfd{f.fd, events, 0});
    polled_.push_back(key);
  }
}

void UdpFlows::handle_polls(std::span<const pollfd> fds) {
  // The span must start at the first entry add_polls added, since position i stands for
  // polled_[i].
  for (std::size_t i = 0; i < fds.size() && i < polled_.size(); ++i) {
    if (fds[i].revents == 0) continue;
    auto it = flows_.find(polled_[i]);
    // The flow may have been removed since the poll, or its key may now belong to another socket.
    if (it == flows_.end() || it->second.fd != fds[i].fd) continue;
    if (fds[i].revents & POLLOUT) send_to_target(it->second);
    // An error is read too: recv takes the pending error off the socket and starts the pause.
    if (fds[i].revents & (POLLIN | POLLERR)) read_answers(it->second);
  }
}

std::chrono::steady_clock::time_point UdpFlows::next_deadline() const {
  auto t = next_sweep_;
  for (const auto& [key, f] : flows_)
    if (f.paused_until > std::chrono::steady_clock::time_point{}) t = std::min(t, f.paused_until);
  return t;
}

void UdpFlows::handle_deadlines(std::chrono::steady_clock::time_point now) {
  // Pauses that are over are reset, or next_deadline would keep giving a time already past.
  for (auto& [key, f] : flows_)
    if (f.paused_until <= now) f.paused_until = {};
  if (now < next_sweep_) return;
  // Beats missed meanwhile are skipped.
  while (next_sweep_ <= now) next_sweep_ += timings_.sweep;
  const std::uint64_t at = now_ms();
  const auto limit = static_cast<std::uint64_t>(timings_.flow_idle.count());
  std::vector<std::uint64_t> idle;
  for (const auto& [key, f] : flows_) {
    const std::uint64_t quiet = at > f.last_active_ms ? at - f.last_active_ms : 0;
    if (quiet >= limit) idle.push_back(key);
  }
  // Keys are collected first because remove erases from the map the loop above walks.
  for (std::uint64_t key : idle) remove(key);
}

}  // namespace varu::relay
