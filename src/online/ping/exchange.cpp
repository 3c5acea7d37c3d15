/*
 * Takes one parsed address through SRV lookup, resolution, the connection race and the status
 * exchange. Targets are tried in order: a failure before a connection exists moves on to the next
 * target, while an open connection settles the ping, whatever it answers. One deadline, set at
 * admission, is handed down through the steps, and shorter step limits are cut from it. ping_once
 * wraps ping_admitted in a permit of the pinger's gate, and failures come back as a PingOutcome
 * kind.
 */
#include "online/ping/exchange.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/log.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "online/ping/log_target.h"

namespace varu::online {

namespace {

using core::async::Clock;
using core::async::Deadline;
using namespace std::chrono_literals;

constexpr Clock::duration kStepLimit = 3s;  // SRV, one resolution, ping/pong, legacy fallback
constexpr std::size_t kLoggedJson = 512;

std::uint8_t num(PingFailure kind) { return static_cast<std::uint8_t>(kind); }

PingOutcome failure(const std::string& address_text, PingFailure kind) {
  return PingOutcome{failure_ping_result(address_text, kind), num(kind)};
}

std::vector<SrvTarget> lookup_srv_targets(Pinger& pinger, const ServerAddress& address, Deadline deadline) {
  // Another port or an IP literal already names the exact endpoint, so SRV is not asked. Every
  // outcome but an answer returns an empty list, and the ping goes on from there.
  if (address.port != kDefaultServerPort || is_ip_literal(address.host)) return {};
  const SrvResolver* resolver = pinger.srv_resolver();
  if (!resolver) return {};
  const auto step_end = Clock::now() + kStepLimit;
  const auto limit = std::min(step_end, deadline);
  const SrvLookup got = resolver->lookup(srv_query_name(address.host), limit);
  switch (got.outcome) {
    case SrvLookup::Outcome::Answer:
      return got.targets;
    case SrvLookup::Outcome::NoRecords:
      return {};
    case SrvLookup::Outcome::Failed:
      core::log::debug(kPingLogTarget, "SRV lookup for {} failed: {}", address.host, got.error);
      return {};
    case SrvLookup::Outcome::TimedOut:
      // Only the step's own 3 s is logged; the deadline passing is not.
      if (step_end <= deadline || Clock::now() < deadline)
        core::log::debug(kPingLogTarget, "SRV lookup for {} timed out", address.host);
      return {};
  }
  return {};
}

void log_invalid_status(const std::string& host, const std::string& error, std::string_view json) {
  core::log::debug(kPingLogTarget, "invalid status JSON from {}: {}: {}", host, error, core::utf8_first_chars(json, kLoggedJson));
}

// Returns nothing on any failure, which costs the result its latency but not its online state.
// `budget` is the variable already used for the status read, not a fresh allowance.
std::optional<std::uint32_t> measure_latency(Socket& socket, Deadline deadline, std::size_t& budget) {
  // Wall-clock time serves only as the token the pong must repeat; the duration is taken from
  // Clock.
  const auto token = static_cast<std::int64_t>(core::now_unix_ms());
  const auto start = Clock::now();
  const auto step_deadline = std::min(deadline, start + kStepLimit);
  const IoStep wrote = write_with_deadline(socket, encode_ping(token), step_deadline);
  if (wrote.timed_out || wrote.error) return std::nullopt;
  auto frame = read_frame(socket, step_deadline, budget);
  if (!frame || !is_pong(*frame, token)) return std::nullopt;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return static_cast<std::uint32_t>(std::min<std::int64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<PingResult> legacy_ping(const SockAddr& peer, const ServerAddress& address,
                                      const std::string& address_text, Deadline deadline,
                                      Clock::duration connect_timeout) {
  // One limit for connect, request and reply together: if connecting takes 1 s, at most 2 s remain
  // for the rest.
  const auto fallback_deadline = std::min(deadline, Clock::now() + kStepLimit);
  // A list of one address, so the race is a single attempt at the peer that answered before.
  auto connected = connect_first({peer}, fallback_deadline, connect_timeout);
  auto* conn = std::get_if<Connected>(&connected);
  if (!conn) return std::nullopt;
  const IoStep wrote =
      write_with_deadline(conn->socket, encode_legacy_request(address.host, address.port), fallback_deadline);
  if (wrote.timed_out || wrote.error) return std::nullopt;
  auto kick = read_legacy_kick(conn->socket, fallback_deadline);
  if (!kick) return std::nullopt;
  auto reply = parse_legacy_reply(*kick);
  if (!reply) return std::nullopt;
  return legacy_ping_result(address_text, *reply);
}

// The modern exchange on a connection; on NoResponse or InvalidResponse the
// legacy fallback follows on a new connection to the same peer.
PingOutcome modern_ping(Pinger& pinger, Connected connected, const ServerAddress& address,
                        const std::string& address_text, std::int32_t protocol, Deadline deadline) {
  Socket& socket = connected.socket;
  // A lambda, so that each early return inside still reaches the fallback decision below.
  const auto modern = [&]() -> PingOutcome {
    // Handshake and status request go out in one write, without waiting for an answer in between.
    const std::string request = encode_handshake(protocol, address.host, address.port) + std::string(kStatusRequestFrame);
    const IoStep wrote = write_with_deadline(socket, request, deadline);
    if (wrote.timed_out) return failure(address_text, PingFailure::TimedOut);
    if (wrote.error) return failure(address_text, PingFailure::NoResponse);
    std::size_t budget = kPingReadBudget;
    auto frame = read_frame(socket, deadline, budget);
    if (!frame) {
      // Must be told apart before frame_error_failure, which would turn Elapsed into
      // InvalidResponse and so trigger the fallback.
      if (frame.error().kind == FrameError::Kind::Elapsed) return failure(address_text, PingFailure::TimedOut);
      return failure(address_text, frame_error_failure(frame.error()));
    }
    auto json = parse_status_response(*frame);
    if (!json) return failure(address_text, PingFailure::InvalidResponse);
    auto status = read_server_status(*json);
    if (!status) {
      log_invalid_status(address.host, status.error(), *json);
      return failure(address_text, PingFailure::InvalidResponse);
    }
    PingResult r;
    r.address = address_text;
    r.online = true;
    r.version = std::move(status->version);
    r.favicon_data_url = std::move(status->favicon_data_url);
    r.players = std::move(status->players);
    if (!status->motd.empty()) r.motd = std::move(status->motd);
    // Measured last, when the status is already in `r`; a missing or wrong pong just leaves the
    // latency empty.
    r.latency_ms = measure_latency(socket, deadline, budget);
    return PingOutcome{std::move(r), kNoFailure};
  };
  PingOutcome out = modern();
  // Success and TimedOut end here; after a time-out no time is left for a second connection.
  if (out.kind != num(PingFailure::NoResponse) && out.kind != num(PingFailure::InvalidResponse)) return out;
  // The first connection is closed before the legacy one opens, so this ping does not hold two at
  // once.
  socket.close();
  if (auto legacy = legacy_ping(connected.peer, address, address_text, deadline, pinger.config().connect_timeout))
    return PingOutcome{std::move(*legacy), kNoFailure};
  // A failed fallback is not reported itself: the modern exchange's failure stands.
  return out;
}

}  // namespace

PingFailure frame_error_failure(const FrameError& error) {
  switch (error.kind) {
    case FrameError::Kind::Closed:
      return PingFailure::NoResponse;
    case FrameError::Kind::IoError:
      return error.error == ECONNRESET || error.error == ECONNABORTED ? PingFailure::NoResponse
                                                                      : PingFailure::InvalidResponse;
    // Elapsed is listed to complete the switch; modern_ping handles it before calling.
    case FrameError::Kind::Failed:
    case FrameError::Kind::Elapsed:
      break;
  }
  return PingFailure::InvalidResponse;
}

PingOutcome ping_once(Pinger& pinger, const ServerAddress& address, std::int32_t protocol) {
  // Every exchange ends by its deadlines, so the wait for a permit has no
  // bound of its own.
  auto permit = pinger.gate().acquire(core::async::Until::forever());
  PingOutcome out = ping_admitted(pinger, address, protocol);
  // Released before admit_queued, so that the freed permit is available when that runs.
  permit->release();
  pinger.admit_queued();
  return out;
}

PingOutcome ping_admitted(Pinger& pinger, const ServerAddress& address, std::int32_t protocol) {
  const std::string address_text = display_host(address);
  // The 5 s start once admitted.
  Deadline deadline = Clock::now() + pinger.config().overall_timeout;

  const std::vector<ConnectTarget> targets =
      order_srv_targets(address, lookup_srv_targets(pinger, address, deadline));

  // Holds the latest target's failure: an unknown host followed by a refused connection reports
  // Offline. With no target at all it stays CantReach.
  PingFailure kind = PingFailure::CantReach;
  for (const ConnectTarget& target : targets) {
    // Resolution gets 3 s or what is left: after an SRV lookup that used 3 of 5 s, only 2 s.
    const auto limit = std::min(deadline, Clock::now() + kStepLimit);
    Resolved resolved = resolve_target(target.host, target.port, limit);
    if (resolved.outcome == Resolved::Outcome::UnknownHost) {
      kind = PingFailure::UnknownHost;
      continue;
    }
    if (resolved.outcome == Resolved::Outcome::Failed) {
      core::log::debug(kPingLogTarget, "resolving {} failed: {}", target.host, resolved.error);
      kind = PingFailure::CantResolve;
      continue;
    }
    if (resolved.outcome == Resolved::Outcome::TimedOut) {
      core::log::debug(kPingLogTarget, "resolving {} failed: {}", target.host, "DNS timed out");
      kind = PingFailure::CantResolve;
      continue;
    }

    // One exchange at a time per IP address; the wait moves the deadline.
    std::shared_ptr<IpLock> lock = pinger.ip_lock(resolved.addresses.front().ip_text());
    const auto before = Clock::now();
    auto guard = lock->lock(core::async::Until::forever());
    // Gives back the time spent waiting: with 4 s left before a 2 s wait, 4 s are left after it.
    deadline += Clock::now() - before;

    auto connected = connect_first(resolved.addresses, deadline, pinger.config().connect_timeout);
    if (auto* failed = std::get_if<ConnectFailed>(&connected)) {
      switch (failed->kind) {
        case ConnectFailed::Kind::Refused: kind = PingFailure::Offline; break;
        case ConnectFailed::Kind::Unreachable: kind = PingFailure::CantReach; break;
        case ConnectFailed::Kind::TimedOut: kind = PingFailure::TimedOut; break;
      }
      continue;
    }
    // `guard` lives until this returns, so the IP lock also covers the latency measurement and the
    // legacy fallback.
    return modern_ping(pinger, std::move(std::get<Connected>(connected)), address, address_text, protocol, deadline);
  }
  return failure(address_text, kind);
}

}  // namespace varu::online
