// Play sessions per server from the game's log lines: a connect line opens
// a session under the server's key, a disconnect, a failed connect, a
// single-player world or the game stopping ends it; a reload of resources
// without the server's pack after one with it gives the session a
// provisional end, which chat withdraws. Sessions under 5 s don't count.
// The rules change only the state they are given and say what happened;
// the caller reports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varu::game::server_time {

inline constexpr std::uint64_t kShortestSessionMs = 5'000;

enum class Phase { None, Open, Ending };

struct SessionState {
  Phase phase = Phase::None;
  std::uint64_t provisional_end_ms = 0;
  std::string key;
  std::uint64_t since_ms = 0;
  bool server_pack_seen = false;
  std::optional<std::string> pending_key;  // the key of a session a disconnect just ended
  std::uint64_t pending_at_ms = 0;
  bool open() const { return phase != Phase::None; }
};

struct FinishedSession {
  std::string key;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool operator==(const FinishedSession&) const = default;
};

struct LineStep {
  std::optional<FinishedSession> finished;
  bool changed = false;  // the open session (its key and start, or none) changed
};

// One log line's message part (without its "[time] [thread/LEVEL]: "
// prefix) at `time_ms`.
LineStep server_event_from_log_line(SessionState& state, std::string_view message, std::uint64_t time_ms);
// Ends the open session at `time_ms` (or its earlier provisional end); the
// session when it lasted at least 5 s.
std::optional<FinishedSession> close_tracked_session(SessionState& state, std::uint64_t time_ms);
// The key of the server in the text after "Connecting to " ("host, port"):
// lowercase host cut at its first "?", an IPv6 literal in brackets, ":" and
// the port unless it is 25565. None when the text isn't such an address.
std::optional<std::string> connect_key(std::string_view text);

}  // namespace varu::game::server_time
