/*
 * Runs one client session with the relay from address lookup to its end, as a single poll loop on
 * the calling thread. `Session::run` resolves the name, starts the connection, then moves through
 * handshake, greeting, live share and stop, returning a `SessionEnd` that says how it ended. The
 * connection calls back into the same object while `run` drives it. Those callbacks pass guest
 * streams and datagrams on to their handlers, feed the control stream to the frame reader and
 * leave their verdict in shared fields that the loop reads on its next turn. The resume code and
 * share info go back through pointers in the inputs.
 */
#include "relay/session.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/async/runtime.h"
#include "core/error.h"
#include "core/log.h"
#include "relay/datagrams.h"
#include "relay/frames.h"

namespace varu::relay {

namespace {

constexpr std::string_view kTarget = "varu_relay::client";
using core::async::Clock;

std::string lossy_utf8(std::string_view s) {
  // Invalid bytes become U+FFFD.
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length; 0 marks a byte that can't start a character. For "a" E2 82,
    // E2 asks for 3 bytes but only 2 are left, so it is replaced alone; then 82, a bare
    // continuation byte, is replaced too.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

struct Resolved {
  std::optional<SocketAddress> address;
  std::string error;
};

// Blocks in the system resolver, so `run` puts it on the blocking pool. Exactly one of `address`
// and a non-empty `error` is set on return.
Resolved resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  const int rv = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rv != 0) return {std::nullopt, fmt::format("can't resolve {}: {}", host, ::gai_strerror(rv))};
  std::optional<SocketAddress> first;
  // Takes the first entry that converts to a `SocketAddress`, in the resolver's order; later
  // addresses aren't tried if that one doesn't answer.
  for (addrinfo* a = res; a && !first; a = a->ai_next) first = SocketAddress::from_sockaddr(a->ai_addr);
  ::freeaddrinfo(res);
  if (!first) return {std::nullopt, fmt::format("can't resolve {}", host)};
  return {first, {}};
}

class Session final : public QuicConnection::Events {
 public:
  explicit Session(const SessionInputs& in) : in_(in) {}

  SessionEnd run();

  // ---- QuicConnection::Events ----
  void on_remote_stream(std::int64_t id) override {
    // Null until `run` has built the handlers, which needs the started connection first.
    if (streams_) streams_->on_remote_stream(id);
  }
  void on_stream_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin) override {
    // `control_` is -1 until the greeting opens the stream, and QUIC stream ids are never
    // negative, so nothing matches it before then.
    if (id != control_) {
      if (streams_) streams_->on_data(id, data, fin);
      return;
    }
    // Credited at once, even when reading has ended and `control_data` drops the bytes; otherwise
    // the unread bytes would use up the relay's flow control window.
    conn_->stream_consumed(id, data.size());
    control_data(data, fin);
  }
  void on_stream_abort(std::int64_t id) override {
    if (id != control_) {
      if (streams_) streams_->on_abort(id);
      return;
    }
    // Fatal only while the answer to hello is awaited. Later a reset just ends the reading of
    // notices, and the share goes on.
    if (phase_ == Phase::Greeting) greeting_failed("the relay reset the control stream");
    control_reading_ = false;
  }
  void on_stream_closed(std::int64_t) override {}
  void on_stream_acked(std::int64_t) override {}
  void on_datagram(std::span<const std::uint8_t> data) override {
    if (flows_ && phase_ != Phase::Greeting && phase_ != Phase::Handshake) flows_->on_datagram(data);
  }

 private:
  // Moves forward only: `run` enters Greeting, `on_answer` enters Live, `begin_stop` enters
  // Stopping.
  enum class Phase { Handshake, Greeting, Live, Stopping };

  void control_data(std::span<const std::uint8_t> data, bool fin);
  void on_answer(const Message& m);
  void greeting_failed(std::string io_error);
  void start_greeting();
  void begin_stop();
  Clock::time_point phase_deadline() const { return deadline_; }

  const SessionInputs& in_;
  // Declared before `streams_` and `flows_`, which refer to the connection: members are destroyed
  // in reverse order, so both are gone before it is.
  std::unique_ptr<QuicConnection> conn_;
  std::unique_ptr<GuestStreams> streams_;
  std::unique_ptr<UdpFlows> flows_;
  Phase phase_ = Phase::Handshake;
  // Limit of the current phase: connect, then hello, then stop. In Live it still holds the old
  // hello limit and must not be used.
  Clock::time_point deadline_;
  std::int64_t control_ = -1;
  FrameReader control_reader_;
  bool control_reading_ = true;
  // Set during the greeting, often inside a callback that can't return from `run`; the loop picks
  // it up on its next turn.
  std::optional<SessionEnd> end_;
  SocketAddress relay_address_;
};

void Session::start_greeting() {
  auto id = conn_->open_stream();
  if (!id) return;  // tried again at the next turn, within the hello limit
  control_ = *id;
  Hello hello;
  hello.token = in_.config->token;
  // `on_answer` stores the code of a ready share through the same pointer, so a later session
  // given that pointer asks for the same share.
  hello.resume = *in_.resume;
  for (const auto& [name, a] : in_.config->udp) hello.udp.push_back(name);
  for (const auto& [name, a] : in_.config->http) hello.http.push_back(name);
  auto frame = encode_relay_frame(hello);
  if (!frame) {
    end_ = SessionEnd::lost(frame.error().text);
    return;
  }
  conn_->stream_send(control_, *frame);
}

// The first end stands. A relay close with code 1 outranks the local error text: its reason "bad
// token" gives "refused by the relay (bad token)", while other closes give a lost session with
// `io_error`.
void Session::greeting_failed(std::string io_error) {
  if (end_) return;
  if (auto close = conn_->peer_application_close(); close && close->first == 1) {
    end_ = SessionEnd::refused(fmt::format("refused by the relay ({})", lossy_utf8(close->second)));
    return;
  }
  end_ = SessionEnd::lost(std::move(io_error));
}

// One call may hold several frames, or part of one. If Ready and a Guest notice arrive together,
// the first round switches to Live and the second handles the rest as a notice.
void Session::control_data(std::span<const std::uint8_t> data, bool fin) {
  while (control_reading_ && !end_) {
    std::size_t used = 0;
    FrameRead r = control_reader_.push(data, used);
    data = data.subspan(used);
    if (std::holds_alternative<NeedMore>(r)) {
      if (!fin) return;
      r = control_reader_.finish();
      // Cleared so that `finish` runs once per call.
      fin = false;
      if (std::holds_alternative<NeedMore>(r)) return;
    }
    if (phase_ == Phase::Greeting) {
      if (std::holds_alternative<EndOfFrames>(r)) {
        end_ = SessionEnd::lost("unexpected answer to hello");
      } else if (const auto* e = std::get_if<FrameError>(&r)) {
        greeting_failed(e->text);
      } else {
        on_answer(std::get<Message>(r));
      }
      control_reader_.reset();
      continue;
    }
    // After Ready: guest notices; anything else there is ignored, and a bad
    // frame or the stream's end ends the reading.
    if (const auto* m = std::get_if<Message>(&r)) {
      if (const auto* g = std::get_if<Guest>(m))
        in_.guests->apply(*g, core::async::Clock::current().wall(), kMaxFlowsPerTarget * in_.targets->udp.size());
      control_reader_.reset();
      continue;
    }
    // `phase_` stays Live: a live share ends with the connection, not with its control stream.
    control_reading_ = false;
  }
}

// The error code `Other` counts as a lost session, the remaining codes as a refusal.
void Session::on_answer(const Message& m) {
  if (const auto* e = std::get_if<Error>(&m)) {
    const std::string text = fmt::format("{}: {}", relay_error_code_word(e->code), e->message);
    end_ = e->code == RelayErrorCode::Other ? SessionEnd::lost(text) : SessionEnd::refused(text);
    return;
  }
  const auto* r = std::get_if<Ready>(&m);
  if (!r) {
    end_ = SessionEnd::lost("unexpected answer to hello");
    return;
  }
  RelayShareInfo info{r->code, r->host, r->domain, r->minecraft_port, r->udp, r->http_base};
  *in_.resume = r->code;
  *in_.last = info;
  core::log::write(core::log::Level::Info, kTarget, "relay share ready", {{"host", r->host}});
  // Moves `info` away, so the copy to `last` has to come first.
  in_.state->send(RelayState::ready(std::move(info)));
  phase_ = Phase::Live;
}

// Called only from Live, so `control_` is a real stream. The loop keeps serving guests until the
// relay closes or the stop limit passes.
void Session::begin_stop() {
  phase_ = Phase::Stopping;
  deadline_ = Clock::now() + in_.config->timings.stop;
  // A write that fails is of no matter: the close follows either way.
  if (auto frame = encode_relay_frame(Stop{})) conn_->stream_send(control_, *frame);
  conn_->stream_finish(control_);
}

SessionEnd Session::run() {
  const RelayTimings& t = in_.config->timings;
  auto address = parse_relay_address(in_.config->relay);
  if (!address) return SessionEnd::lost("bad relay address");
  const auto& [host, port] = *address;

  // The task owns copies of host and port, as a stop may end `run` while the lookup is still
  // going.
  auto lookup = core::async::spawn_blocking([host = host, port = port] { return resolve(host, port); });
  auto resolved = lookup.join(core::async::Until(in_.stop->token()));
  if (!resolved) {
    if (resolved.error() == core::async::WaitError::Cancelled) return SessionEnd::stopped();
    return SessionEnd::lost(fmt::format("can't resolve {}: {}", host, lookup.abandon_reason()));
  }
  if (!resolved->address) return SessionEnd::lost(resolved->error);
  relay_address_ = *resolved->address;
  if (in_.stop->rung()) return SessionEnd::stopped();

  auto conn = QuicConnection::start(relay_address_, host, in_.tls, in_.quic, this);
  if (!conn) return SessionEnd::lost(conn.error());
  conn_ = std::move(*conn);
  streams_ = std::make_unique<GuestStreams>(*conn_, *in_.targets, t, in_.guests, in_.config->max_guests);
  flows_ = std::make_unique<UdpFlows>(
      // Too large, datagrams off or the connection gone: the answer is lost.
      [conn = conn_.get()](std::string d) { (void)conn->send_datagram(std::move(d)); }, *in_.targets, t,
      in_.quic.datagrams_in);
  deadline_ = Clock::now() + t.connect;

  std::vector<pollfd> fds;
  for (;;) {
    const auto now = Clock::now();
    // The stop: before the share is live the session just ends; a live one
    // is ended politely.
    if (in_.stop->rung()) {
      if (phase_ == Phase::Handshake || phase_ == Phase::Greeting) {
        conn_->close(0, "");
        return SessionEnd::stopped();
      }
      if (phase_ == Phase::Live) begin_stop();
    }
    if (phase_ == Phase::Handshake) {
      if (conn_->closed()) return SessionEnd::lost(conn_->close_text());
      // Falls through to the greeting below, so the hello leaves with this turn's flush.
      if (conn_->handshake_completed()) {
        phase_ = Phase::Greeting;
        deadline_ = now + t.hello;
      } else if (now >= deadline_) {
        return SessionEnd::lost(fmt::format("no answer from {}", relay_address_.text()));
      }
    }
    if (phase_ == Phase::Greeting) {
      if (control_ < 0 && !end_) start_greeting();
      if (!end_ && conn_->closed()) greeting_failed(conn_->close_text());
      if (end_) {
        conn_->close(0, "");
        return *end_;
      }
      // Checked after `end_`, so an answer already read counts even if the limit has passed
      // meanwhile.
      if (now >= deadline_) {
        conn_->close(0, "");
        return SessionEnd::lost("no answer to hello");
      }
    }
    // The relay ended a live share: it is draining, and nothing more is sent.
    if (phase_ == Phase::Live && conn_->closed()) return close_to_session_end(*conn_);
    if (phase_ == Phase::Stopping && (conn_->closed() || now >= deadline_)) {
      // Our close, given the idle wait to reach the relay.
      conn_->close(0, "");
      conn_->linger(std::chrono::steady_clock::now() + t.idle_wait);
      return SessionEnd::stopped();
    }

    if (phase_ == Phase::Live || phase_ == Phase::Stopping) {
      streams_->handle_deadlines(now);
      flows_->handle_deadlines(now);
    }
    // Sends what callbacks and deadlines have queued before the loop sleeps; otherwise it would
    // wait for the next wake-up.
    conn_->flush();

    fds.clear();
    fds.push_back(pollfd{conn_->fd(), POLLIN, 0});
    // Once rung, the bell stays readable: it is polled only until then.
    fds.push_back(pollfd{in_.stop->rung() ? -1 : in_.stop->fd(), POLLIN, 0});
    // These marks cut `fds` back into each handler's part: with three stream entries they are 2
    // and 5, so streams get entries 2 to 4 and flows the rest.
    const std::size_t stream_at = fds.size();
    streams_->add_polls(fds);
    const std::size_t flow_at = fds.size();
    flows_->add_polls(fds);

    // The connection's expiry is on the steady clock; the session's own
    // limits are on the runtime's.
    // A live share has no limit of its own: the hello's, long past, would
    // make every poll return at once.
    auto wake = phase_ == Phase::Live ? Clock::time_point::max() : deadline_;
    // Asked only in the phases that also run `handle_deadlines`; a due deadline nobody handles
    // would make poll return at once, turn after turn.
    if (phase_ == Phase::Live || phase_ == Phase::Stopping)
      wake = std::min({wake, streams_->next_deadline(), flows_->next_deadline()});
    // The connection's expiry doesn't always hold a keep-alive that is due
    // (seen after a large packet it sends unasked): the loop wakes each
    // keep-alive period too, so that a quiet share still pings the relay and
    // learns soon when the relay is gone.
    if (phase_ == Phase::Live) wake = std::min(wake, now + in_.quic.keep_alive);
    const auto ms_until = [](Clock::time_point at, Clock::time_point from) -> long long {
      // Rounded up: 0.4 ms cut to 0 would spin the loop until the time came.
      return at > from ? std::chrono::ceil<std::chrono::milliseconds>(at - from).count() : 0;
    };
    // The earliest limit wins: expiry in 25 ms and wake in 10,000 ms give 25. The 60,000 cap is
    // applied before the cast, so the value fits an int.
    const int timeout_ms = static_cast<int>(std::min(
        {ms_until(conn_->expiry(), std::chrono::steady_clock::now()), ms_until(wake, Clock::now()), 60'000LL}));
    const int n = ::poll(fds.data(), fds.size(), timeout_ms);
    if (n < 0 && errno != EINTR) return SessionEnd::lost(fmt::format("poll: {}", std::strerror(errno)));
    if (n > 0) {
      // Tests for any event, since poll reports POLLERR unasked.
      if (fds[0].revents) conn_->on_readable();
      streams_->handle_polls(std::span(fds).subspan(stream_at, flow_at - stream_at));
      flows_->handle_polls(std::span(fds).subspan(flow_at));
    }
    // Reads the clock afresh, as sleeping and handling took time, and runs after packets too, so
    // steady traffic can't hold back the connection's timers.
    if (std::chrono::steady_clock::now() >= conn_->expiry()) conn_->on_expiry();
  }
}

}  // namespace

// Close code 2 means a takeover and is a refusal. `run` comes here once the share was live, and
// passes on other closes as lost with the flag set.
SessionEnd close_to_session_end(const QuicConnection& conn) {
  if (auto close = conn.peer_application_close(); close && close->first == 2)
    return SessionEnd::refused("another connection took this share over");
  return SessionEnd::lost(conn.close_text(), true);
}

SessionEnd relay_session(const SessionInputs& in) {
  Session s(in);
  return s.run();
}

}  // namespace varu::relay
