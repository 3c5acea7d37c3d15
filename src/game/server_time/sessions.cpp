/*
 * Turns the lines of a game log into sessions on servers. Each line is trimmed at its end and
 * sorted into a kind, which then moves the caller's SessionState between none, open and ending.
 * The step returned carries a session that finished and tells whether the open one changed. Lines
 * must come in log order, since the state carries the pending key and the provisional end from one
 * line to the next.
 */
#include "game/server_time/sessions.h"

#include <algorithm>

#include "base/ascii.h"
#include "core/util/blank.h"
#include "core/util/utf8.h"

namespace varu::game::server_time {

namespace {

enum class Kind { Nothing, Close, Connect, Disconnect, Cancel, Reload, Activity };

constexpr std::string_view kConnecting = "Connecting to ";
constexpr std::string_view kReloading = "Reloading ResourceManager: ";

// Whole lines are compared exactly and the rest by how they begin, so the text must have its
// trailing white space removed first.
Kind classify(std::string_view t) {
  if (t == "Stopping!") return Kind::Close;
  if (t.starts_with(kConnecting)) return Kind::Connect;
  if (t.starts_with("Client disconnected with reason: ")) return Kind::Disconnect;
  if (t == "Couldn't connect to server") return Kind::Cancel;
  if (t.starts_with("Can't ping ")) return Kind::Close;
  if (t.starts_with("Starting integrated minecraft server version ")) return Kind::Close;
  if (t.starts_with(kReloading)) return Kind::Reload;
  if (t.starts_with("[System] [CHAT] ") || t.starts_with("[CHAT] ")) return Kind::Activity;
  return Kind::Nothing;
}

// White space at the end, Unicode included.
std::string_view trim_end(std::string_view s) {
  // The front is kept: the trimmed view points into `s`, so its offset plus its length marks where
  // the text ends.
  std::string_view trimmed = core::trim_unicode(s);
  if (trimmed.empty()) return {};
  return s.substr(0, static_cast<std::size_t>(trimmed.data() - s.data()) + trimmed.size());
}

std::optional<std::uint16_t> port_of(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  // At most five digits, so `n` stays at or below 99999 and can't overflow before the range check.
  if (s.empty() || s.size() > 5) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (n > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

bool has_white_space(std::string_view s) {
  // A trim of every piece between code points would be costly; white space
  // is rare, so look for it with the trimmer on each character.
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The length of the character, taken from its first byte. Near the end of the text substr
    // shortens the piece.
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const std::string_view ch = s.substr(i, len);
    if (core::is_unicode_blank(ch)) return true;
    i += len;
  }
  return false;
}

}  // namespace

std::optional<std::string> connect_key(std::string_view text) {
  // The last comma separates the port, so an earlier one stays in the host.
  const auto comma = text.rfind(", ");
  if (comma == std::string_view::npos) return std::nullopt;
  auto port = port_of(core::trim_unicode(text.substr(comma + 2)));
  if (!port) return std::nullopt;
  std::string_view host = core::trim_unicode(text.substr(0, comma));
  if (host.empty() || host.size() > 255 || has_white_space(host)) return std::nullopt;
  host = host.substr(0, host.find('?'));
  std::string key = base::lower_ascii(host);
  // A bare IPv6 address gets brackets to keep its colons apart from the port: "::1, 25566" gives
  // "[::1]:25566".
  if (key.find(':') != std::string::npos && !key.starts_with('[')) key = "[" + key + "]";
  if (*port != 25565) key += ":" + std::to_string(*port);
  return key;
}

std::optional<FinishedSession> close_tracked_session(SessionState& s, std::uint64_t t) {
  if (!s.open()) return std::nullopt;
  // A session that seemed to have ended earlier ends there: with a provisional end of 60'000 and a
  // close at 90'000 it ends at 60'000.
  const std::uint64_t end = s.phase == Phase::Ending ? std::min(s.provisional_end_ms, t) : t;
  s.phase = Phase::None;
  const std::uint64_t lasted = end > s.since_ms ? end - s.since_ms : 0;
  if (lasted < kShortestSessionMs) return std::nullopt;
  return FinishedSession{s.key, s.since_ms, end};
}

LineStep server_event_from_log_line(SessionState& s, std::string_view message, std::uint64_t t) {
  const std::string_view text = trim_end(message);
  LineStep step;
  const bool was_open = s.open();
  switch (classify(text)) {
    case Kind::Nothing:
      break;
    case Kind::Close:
      step.finished = close_tracked_session(s, t);
      step.changed = was_open;
      break;
    case Kind::Cancel:
      // The connection failed, so the open session is dropped without being returned as finished.
      s.pending_key.reset();
      s.phase = Phase::None;
      step.changed = was_open;
      break;
    case Kind::Disconnect:
      if (was_open) {
        // Kept for a connect that follows shortly, which then continues under this key.
        std::string key = s.key;
        step.finished = close_tracked_session(s, t);
        s.pending_key = std::move(key);
        s.pending_at_ms = t;
      } else {
        s.pending_key.reset();
      }
      step.changed = was_open;
      break;
    case Kind::Connect: {
      auto key = connect_key(text.substr(kConnecting.size()));
      // A line whose address can't be read leaves the state as it was.
      if (!key) break;
      // Closes the old session before its key and start are overwritten below.
      step.finished = close_tracked_session(s, t);
      const std::uint64_t since_pending = t > s.pending_at_ms ? t - s.pending_at_ms : 0;
      // After a disconnect at 10'000, a connect at 12'000 still takes the old key; at 12'001 it
      // takes its own. A clock that went back counts as no time passed.
      if (s.pending_key && since_pending <= 2000) key = std::move(*s.pending_key);
      s.pending_key.reset();
      s.phase = Phase::Open;
      s.key = std::move(*key);
      s.since_ms = t;
      s.server_pack_seen = false;
      step.changed = true;
      break;
    }
    case Kind::Reload: {
      std::string_view list = text.substr(kReloading.size());
      bool server_pack = false;
      for (std::size_t pos = 0;;) {
        auto next = list.find(", ", pos);
        std::string_view item = list.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
        if (item == "server" || item.starts_with("server/")) server_pack = true;
        if (next == std::string_view::npos) break;
        pos = next + 2;
      }
      if (server_pack) {
        if (s.open()) {
          s.server_pack_seen = true;
          s.phase = Phase::Open;
        }
      } else if (s.phase == Phase::Open && s.server_pack_seen) {
        // The server's pack was loaded and now is not, which suggests the player left. Chat or a
        // reload with the pack reopens the session; otherwise this time becomes its end.
        s.phase = Phase::Ending;
        s.provisional_end_ms = t;
      }
      break;
    }
    case Kind::Activity:
      if (s.open()) s.phase = Phase::Open;
      break;
  }
  return step;
}

}  // namespace varu::game::server_time
