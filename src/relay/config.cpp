/*
 * Checks a relay configuration before a connection starts and reads the address and stop signal it
 * uses. `check_relay_config` runs its checks in a fixed order and returns the first failure as
 * text, which `relay_start` publishes as the failed state. The two stop helpers treat a closed
 * channel like a true signal, so a task whose handle is gone also ends.
 */
#include "relay/config.h"

#include <fmt/format.h>

#include <charconv>

#include "base/ascii.h"
#include "relay/fingerprint.h"

namespace varu::relay {

namespace {

constexpr std::size_t kMaxTargets = 16;

bool good_target_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name)
    if (!(base::is_ascii_lower(c) || base::is_ascii_digit(c) || c == '-')) return false;
  return true;
}

// The count is checked before the names, and the names in the map's sorted order, so the same
// configuration gives the same message each time.
std::optional<std::string> check_names(const std::map<std::string, SocketAddress>& targets, std::string_view kind) {
  if (targets.size() > kMaxTargets) return fmt::format("more than {} {} targets", kMaxTargets, kind);
  for (const auto& [name, address] : targets)
    if (!good_target_name(name)) return fmt::format("bad {} target name `{}` (a-z, 0-9 and -, up to 32)", kind, name);
  return std::nullopt;
}

}  // namespace

std::string_view RelayState::word() const {
  switch (kind) {
    case Kind::Connecting: return "connecting";
    case Kind::Ready: return "ready";
    case Kind::Reconnecting: return "reconnecting";
    case Kind::Failed: return "failed";
    case Kind::Off: return "off";
  }
  return "off";
}

std::optional<std::pair<std::string, std::uint16_t>> parse_relay_address(std::string_view text) {
  // IP literals with a port are tried first, since only this reading understands brackets:
  // `[::1]:4433` gives `::1` and 4433.
  if (auto a = parse_socket_address(text)) return std::pair{a->ip_text(), a->port};
  std::string_view host = text;
  std::uint16_t port = kDefaultRelayPort;
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    const std::string_view p = text.substr(colon + 1);
    // Wider than the port, so 65536 parses and is then refused by the range check. `from_chars`
    // takes no sign for an unsigned value, and the end check refuses trailing characters such as
    // those in `80x`.
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    if (p.empty() || ec != std::errc() || end != p.data() + p.size() || v > 65535) return std::nullopt;
    port = static_cast<std::uint16_t>(v);
  }
  // A colon left in the host means a bare IPv6 address: `::1:4433` splits at the last colon into
  // `::1` and 4433 and is refused here rather than guessed at.
  if (host.empty() || host.find(':') != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(host), port};
}

bool stop_requested(StopReceiver& stop) {
  // A zero timeout makes this a poll: a timeout is the one error that reads as not stopped.
  auto r = stop.wait_for([](bool v) { return v; }, core::async::Until::timeout(std::chrono::nanoseconds(0)));
  return r.has_value() || r.error() == core::async::WaitError::Closed;
}

bool wait_for_stop(StopReceiver& stop, const core::async::Until& until) {
  auto r = stop.wait_for([](bool v) { return v; }, until);
  return r.has_value() || r.error() == core::async::WaitError::Closed;
}

std::optional<std::string> check_relay_config(const RelayConfig& config) {
  if (!parse_relay_address(config.relay)) return fmt::format("bad relay address `{}`", config.relay);
  if (config.token.empty()) return std::string("no token");
  // Loopback is checked for each target, Minecraft first, before any count or name. Guests from
  // outside are thus never led to another machine on the network.
  auto loopback = [](std::string_view name, const SocketAddress& a) -> std::optional<std::string> {
    if (a.is_loopback()) return std::nullopt;
    return fmt::format("target {} ({}) isn't a loopback address", name, a.text());
  };
  if (auto m = loopback("minecraft", config.minecraft)) return m;
  for (const auto& [name, a] : config.udp)
    if (auto m = loopback(name, a)) return m;
  for (const auto& [name, a] : config.http)
    if (auto m = loopback(name, a)) return m;
  if (auto m = check_names(config.udp, "udp")) return m;
  if (auto m = check_names(config.http, "http")) return m;
  if (config.fingerprint && !parse_fingerprint(*config.fingerprint))
    return fmt::format("bad fingerprint `{}`", *config.fingerprint);
  return std::nullopt;
}

}  // namespace varu::relay
