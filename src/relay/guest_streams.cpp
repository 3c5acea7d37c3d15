/*
 * Carries guest traffic between QUIC streams and TCP sockets, driven by a poll loop outside, and
 * keeps the table of connected guests. A new stream gets an entry with a time limit; its first
 * frame picks the target and starts a non-blocking connect, after which both directions are
 * copied. Guest bytes are credited as the socket takes them, and reading the socket pauses at 64
 * KiB unacknowledged, so a slow side holds back the other. `give_up` and `release` erase the
 * entry, so a `Stream&` must not be used after a call that can reach them.
 */
#include "relay/guest_streams.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/async/clock.h"
#include "core/log.h"

namespace varu::relay {

namespace {

constexpr std::string_view kTarget = "varu_relay::client";

}  // namespace

RelayTargets RelayTargets::of(const RelayConfig& config) {
  RelayTargets t;
  t.minecraft = config.minecraft;
  t.http = config.http;
  // The names are dropped: a target is known only by its place, so the order in which `config.udp`
  // is walked sets the index.
  for (const auto& [name, address] : config.udp) t.udp.push_back(address);
  return t;
}

void GuestTable::apply(const Guest& notice, std::chrono::system_clock::time_point now, std::size_t udp_room) {
  base::MutexLock lock(mutex_);
  if (notice.state != GuestState::Open) {
    guests_.erase(notice.id);
    return;
  }
  const GuestEntry entry{now, notice.peer, notice.id, notice.kind};
  // Renewal comes before the room check. With `udp_room` 2 and two UDP guests held, a notice for
  // either still gets through, while a third id is dropped silently. The whole entry is replaced,
  // `since` included.
  if (auto it = guests_.find(notice.id); it != guests_.end()) {
    it->second = entry;
    return;
  }
  if (notice.kind != TargetKind::Udp) return;  // its stream adds it
  const auto udp = std::count_if(guests_.begin(), guests_.end(),
                                 [](const auto& g) { return g.second.kind == TargetKind::Udp; });
  if (static_cast<std::size_t>(udp) < udp_room) guests_.emplace(notice.id, entry);
}

void GuestTable::add_stream_guest(const Open& open, std::chrono::system_clock::time_point now) {
  base::MutexLock lock(mutex_);
  // A second stream of the same guest changes nothing, so `since` isn't moved by it.
  guests_.try_emplace(open.id, GuestEntry{now, open.peer, open.id, open.kind});
}

void GuestTable::remove(std::uint64_t id) {
  base::MutexLock lock(mutex_);
  guests_.erase(id);
}

std::vector<GuestEntry> GuestTable::entries() const {
  base::MutexLock lock(mutex_);
  std::vector<GuestEntry> out;
  out.reserve(guests_.size());
  for (const auto& [id, e] : guests_) out.push_back(e);
  return out;
}

void GuestTable::clear() {
  base::MutexLock lock(mutex_);
  guests_.clear();
}

GuestStreams::~GuestStreams() {
  for (auto& [id, s] : streams_)
    if (s.fd >= 0) ::close(s.fd);
}

void GuestStreams::on_remote_stream(std::int64_t id) {
  if (streams_.size() >= max_guests_) {
    // Its bytes, when they come, are only credited (no such stream here).
    conn_.stream_abort(id, kGiveUpCode);
    if (!full_)
      core::log::warn(kTarget, "The share has {} guests connected, the most it takes: new guests are turned away "
                               "until one leaves.",
                      max_guests_);
    // Keeps the warning to one per run of refusals; the next accepted stream clears it.
    full_ = true;
    return;
  }
  full_ = false;
  Stream& s = streams_[id];
  s.deadline = core::async::Clock::now() + timings_.open;
}

void GuestStreams::forget(std::map<std::int64_t, Stream>::iterator it) {
  if (it->second.fd >= 0) ::close(it->second.fd);
  // Copied out because the erase destroys the entry. The erase has to precede the search, or the
  // stream would find itself and its guest would never leave. If streams 4 and 8 share a guest,
  // the end of 4 keeps it and the end of 8 removes it.
  const std::optional<std::uint64_t> guest = it->second.guest;
  streams_.erase(it);
  if (!guest || !guests_) return;
  const bool other = std::any_of(streams_.begin(), streams_.end(), [&](const auto& e) { return e.second.guest == guest; });
  if (!other) guests_->remove(*guest);
}

void GuestStreams::give_up(std::int64_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  forget(it);
  conn_.stream_abort(id, kGiveUpCode);
}

// The copy is over: the target's socket is closed and the stream's halves
// let go (our sending half finished, the receiving half stopped).
void GuestStreams::release(std::int64_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  // With our finish sent and the guest's seen, both halves have ended by themselves and there is
  // nothing to abort.
  const bool clean = it->second.target_ended && it->second.guest_ended;
  forget(it);
  if (!clean) conn_.stream_abort(id, 0);
}

void GuestStreams::on_open(std::int64_t id, Stream& s, const Open& open) {
  const SocketAddress* target = nullptr;
  switch (open.kind) {
    case TargetKind::Minecraft: target = &targets_.minecraft; break;
    case TargetKind::Http:
      if (open.target)
        if (auto t = targets_.http.find(*open.target); t != targets_.http.end()) target = &t->second;
      break;
    case TargetKind::Udp: break;  // UDP never travels over streams
  }
  // Reached for UDP, for HTTP without a target name and for a name that isn't configured.
  if (!target) {
    give_up(id);
    return;
  }
  start_connect(id, s, *target);
}

void GuestStreams::start_connect(std::int64_t id, Stream& s, const SocketAddress& target) {
  sockaddr_storage sa{};
  const socklen_t len = target.to_sockaddr(sa);
  s.fd = ::socket(target.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s.fd < 0) {
    give_up(id);
    return;
  }
  s.phase = Stream::Phase::Connecting;
  s.deadline = core::async::Clock::now() + timings_.target_connect;
  int rv;
  do rv = ::connect(s.fd, reinterpret_cast<sockaddr*>(&sa), len);
  while (rv != 0 && errno == EINTR);
  if (rv == 0) {
    connected(id, s);
    return;
  }
  // In progress is the normal case: the stream stays Connecting until `handle_polls` learns the
  // result or the deadline passes.
  if (errno != EINPROGRESS) give_up(id);
}

void GuestStreams::connected(std::int64_t id, Stream& s) {
  s.phase = Stream::Phase::Copying;
  const int one = 1;
  // Small game packets go out at once; a failure to set it changes nothing else.
  (void)::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Sends what the guest wrote while the connect ran. If the guest has already ended and nothing
  // waits, this goes straight to the shutdown.
  write_tcp(id, s);
}

void GuestStreams::on_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin) {
  auto it = streams_.find(id);
  if (it == streams_.end()) {
    // A stream we gave up or finished with: its bytes are only credited.
    conn_.stream_consumed(id, data.size());
    return;
  }
  Stream& s = it->second;
  if (s.phase == Stream::Phase::AwaitOpen) {
    std::size_t used = 0;
    FrameRead r = s.reader.push(data, used);
    // The frame's own bytes are used up here; what follows is the guest's.
    conn_.stream_consumed(id, used);
    data = data.subspan(used);
    // At the end of the stream a partial frame becomes an error and no bytes at all EndOfFrames;
    // neither is an Open, so both lead to `give_up`.
    if (std::holds_alternative<NeedMore>(r) && fin) r = s.reader.finish();
    if (std::holds_alternative<NeedMore>(r)) return;
    const auto* message = std::get_if<Message>(&r);
    const auto* open = message ? std::get_if<Open>(message) : nullptr;
    if (!open) {
      give_up(id);
      return;
    }
    s.to_tcp.append(reinterpret_cast<const char*>(data.data()), data.size());
    s.guest_ended = fin;
    // Set before `on_open`, because a failure there runs through `forget`, which needs the id to
    // take the guest out of the table again.
    s.guest = open->id;
    if (guests_) guests_->add_stream_guest(*open, core::async::Clock::current().wall());
    on_open(id, s, *open);
    return;
  }
  // While the connect is pending the bytes only collect here, uncredited until the target takes
  // them.
  s.to_tcp.append(reinterpret_cast<const char*>(data.data()), data.size());
  if (fin) s.guest_ended = true;
  if (s.phase == Stream::Phase::Copying) write_tcp(id, s);
}

void GuestStreams::on_abort(std::int64_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  // A read or write error on the guest's side ends both directions.
  if (it->second.phase == Stream::Phase::Copying) {
    release(id);
    return;
  }
  give_up(id);
}

void GuestStreams::write_tcp(std::int64_t id, Stream& s) {
  std::size_t written = 0;
  while (written < s.to_tcp.size()) {
    const ssize_t n = ::send(s.fd, s.to_tcp.data() + written, s.to_tcp.size() - written, MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Any other result ends the copy. What did go out is credited first, as `release` erases the
    // entry and `s` with it.
    s.to_tcp.erase(0, written);
    conn_.stream_consumed(id, written);
    release(id);
    return;
  }
  // If the socket took 6 of 10 bytes, 6 are credited and 4 stay, for which `add_polls` then asks
  // for POLLOUT.
  s.to_tcp.erase(0, written);
  conn_.stream_consumed(id, written);
  // The shutdown waits for an empty `to_tcp`, or the target would lose the tail. `tcp_shut` keeps
  // it to one time.
  if (s.to_tcp.empty() && s.guest_ended && !s.tcp_shut) {
    s.tcp_shut = true;
    // A socket no longer connected counts as shut down.
    if (::shutdown(s.fd, SHUT_WR) != 0 && errno != ENOTCONN) {
      release(id);
      return;
    }
  }
  maybe_done(id, s);
}

void GuestStreams::read_tcp(std::int64_t id, Stream& s) {
  for (;;) {
    const std::size_t in_flight = conn_.stream_unacked(id);
    if (in_flight >= kCopyBuffer || s.target_ended) return;
    // Reads no more than the window has left: with 60,000 bytes unacknowledged, at most 5,536.
    const ssize_t n = ::recv(s.fd, buffer_.data(), kCopyBuffer - in_flight, 0);
    if (n > 0) {
      conn_.stream_send(id, std::string_view(reinterpret_cast<const char*>(buffer_.data()), static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) {
      // Only this direction is over; the guest may go on sending to the target.
      s.target_ended = true;
      conn_.stream_finish(id);
      maybe_done(id, s);
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    release(id);
    return;
  }
}

void GuestStreams::maybe_done(std::int64_t id, Stream& s) {
  // Tests `tcp_shut` and not `guest_ended`, since bytes may still wait in `to_tcp` after the
  // guest's end.
  if (s.target_ended && s.tcp_shut) release(id);
}

void GuestStreams::add_polls(std::vector<pollfd>& fds) {
  polled_.clear();
  for (auto& [id, s] : streams_) {
    if (s.fd < 0) continue;
    short events = 0;
    if (s.phase == Stream::Phase::Connecting) events = POLLOUT;
    if (s.phase == Stream::Phase::Copying) {
      if (!s.target_ended && conn_.stream_unacked(id) < kCopyBuffer) events |= POLLIN;
      if (!s.to_tcp.empty()) events |= POLLOUT;
    }
    // Left out altogether, because poll reports POLLERR and POLLHUP even when no event is asked
    // for, and the loop would wake again and again.
    if (events == 0) continue;
    fds.push_back(pollfd{s.fd, events, 0});
    polled_.push_back(id);
  }
}

void GuestStreams::handle_polls(std::span<const pollfd> fds) {
  // Entry i belongs to `polled_[i]`, so the span has to start at the first entry `add_polls`
  // appended.
  for (std::size_t i = 0; i < fds.size() && i < polled_.size(); ++i) {
    if (fds[i].revents == 0) continue;
    const std::int64_t id = polled_[i];
    auto it = streams_.find(id);
    if (it == streams_.end() || it->second.fd != fds[i].fd) continue;
    Stream& s = it->second;
    if (s.phase == Stream::Phase::Connecting) {
      // A failed connect also wakes the poll; SO_ERROR tells it from a successful one.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        give_up(id);
        continue;
      }
      connected(id, s);
      continue;
    }
    if (fds[i].revents & (POLLOUT | POLLERR | POLLHUP)) {
      if (!s.to_tcp.empty()) write_tcp(id, s);
      // `write_tcp` may have released the stream, so it is looked up again before the read.
      it = streams_.find(id);
      if (it == streams_.end()) continue;
    }
    // An error or hang-up is read too, so that `recv` yields any remaining data and then the end
    // or the error.
    if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) read_tcp(id, it->second);
  }
}

std::chrono::steady_clock::time_point GuestStreams::next_deadline() const {
  // Stays at the maximum when no stream is waiting; a copying stream has no time limit.
  auto t = std::chrono::steady_clock::time_point::max();
  for (const auto& [id, s] : streams_)
    if (s.phase != Stream::Phase::Copying) t = std::min(t, s.deadline);
  return t;
}

void GuestStreams::handle_deadlines(std::chrono::steady_clock::time_point now) {
  // Collected first, since `give_up` erases from the map this loop walks.
  std::vector<std::int64_t> late;
  for (const auto& [id, s] : streams_)
    if (s.phase != Stream::Phase::Copying && s.deadline <= now) late.push_back(id);
  for (std::int64_t id : late) give_up(id);
}

}  // namespace varu::relay
