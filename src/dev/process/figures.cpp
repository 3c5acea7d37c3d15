/*
 * Reads tick rate, tick time and players from command replies, and turns to the Steward text only
 * when these gave none of them, so one result never mixes the two sources. Commands go through
 * sample_command, which records in the caller's UnknownCommands set what the server refused, so
 * the set must be kept between polls to be of use. The port probe stands apart: it tries the
 * resolved addresses in turn against one shared deadline.
 */
#include "dev/process/figures.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>

#include "base/ascii.h"
#include "base/unique_fd.h"
#include "core/util/decimal.h"
#include "dev/machine/stats.h"

namespace varu::dev {

namespace {

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  // Never negative, since poll would take that as waiting without end.
  return left <= 0 ? 0 : static_cast<int>(left);
}

bool connects(const addrinfo* ai, std::chrono::steady_clock::time_point deadline) {
  // Non-blocking, so connect returns at once and the poll below bounds the wait.
  const base::UniqueFd socket_fd(
      ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
  const int fd = socket_fd.get();
  if (fd < 0) return false;
  bool ok = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int r = 0;
    do {
      // The time left is worked out again after a signal, so interruptions can't stretch the
      // deadline.
      r = ::poll(&p, 1, remaining_ms(deadline));
    } while (r < 0 && errno == EINTR);
    // A socket also becomes ready when the connection failed; SO_ERROR tells which it was.
    int err = 0;
    socklen_t len = sizeof err;
    ok = r > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  return ok;
}

}  // namespace

bool reply_is_unknown_command(std::string_view reply) {
  std::string lower(reply);
  for (char& c : lower) c = base::to_ascii_lower(c);
  // The second phrase needs its own search because "or incomplete" splits the first.
  return lower.find("unknown command") != std::string::npos || lower.find("unknown or incomplete command") != std::string::npos;
}

core::Result<std::string> sample_command(UnknownCommands& unknown, const CommandSender& send, std::string_view command) {
  const std::size_t colon = command.find(':');
  if (colon == std::string_view::npos) return send(command);
  const std::string whole(command);
  const std::string_view rest = command.substr(colon + 1);
  const bool known_unknown = unknown.with([&](const auto& commands) { return commands.contains(whole); });
  if (known_unknown) return send(rest);
  auto reply = send(command);
  // A failed send teaches nothing, so a lost connection doesn't rule out the namespaced form for
  // later polls.
  if (!reply || !reply_is_unknown_command(*reply)) return reply;
  unknown.with([&](auto& commands) { commands.insert(whole); });
  return send(rest);
}

GameFigures poll_server_figures(ServerKind kind, const CommandSender* rcon, UnknownCommands& unknown,
                                const std::function<std::optional<std::string>()>& steward_status) {
  GameFigures f;
  if (kind == ServerKind::Velocity) return f;
  if (rcon) {
    auto ask = [&](std::string_view command) -> std::optional<std::string> {
      auto reply = sample_command(unknown, *rcon, command);
      // A failed command leaves only its own figures empty; the other commands are still asked.
      if (!reply) return std::nullopt;
      return std::move(*reply);
    };
    if (kind == ServerKind::Paper) {
      if (auto r = ask("spigot:tps")) f.tps = parse_spigot_tps(*r);
      if (auto r = ask("paper:mspt")) f.mspt = parse_paper_mspt(*r);
    } else if (auto r = ask("minecraft:tick query")) {
      f.mspt = parse_mspt(*r);
      // Derived from the tick time and capped at 20: 100 ms gives 10, 0.5 ms gives 2000 and so 20.
      // The floor of 0.001 avoids dividing by zero.
      if (f.mspt) f.tps = std::min(20.0, 1000.0 / std::max(*f.mspt, 0.001));
    }
    if (auto r = ask("minecraft:list")) {
      if (auto p = parse_player_list(*r)) {
        f.players = p->players;
        f.max_players = p->max_players;
      }
    }
    if (f.any()) return f;
  }
  // Starts empty, so a player limit that came alone over RCON is dropped.
  GameFigures s;
  if (!steward_status) return s;
  auto text = steward_status();
  if (!text) return s;
  StewardStatus status = parse_steward_status(*text);
  s.tps = status.tps;
  s.mspt = status.mspt;
  if (status.players) {
    s.players = status.players->players;
    s.max_players = status.players->max_players;
  }
  return s;
}

std::optional<bool> probe_server_port(const ServerConfig& config) {
  const auto* ext = std::get_if<ExternalLocation>(&config.location);
  if (!ext) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  const std::size_t colon = ext->address.rfind(':');
  // A malformed address counts as unreachable; none is kept for local servers.
  if (colon == std::string::npos) return false;
  const std::string host = ext->address.substr(0, colon);
  const std::string port = ext->address.substr(colon + 1);
  // Checked first because getaddrinfo also accepts service names such as "http".
  if (!core::parse_decimal<std::uint16_t>(port)) return false;
  addrinfo hints{};
  // Limits the results to stream sockets; the family stays open, so IPv4 and IPv6 both count.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return false;
  bool ok = false;
  for (const addrinfo* ai = found; ai && !ok && remaining_ms(deadline) > 0; ai = ai->ai_next) ok = connects(ai, deadline);
  ::freeaddrinfo(found);
  return ok;
}

}  // namespace varu::dev
