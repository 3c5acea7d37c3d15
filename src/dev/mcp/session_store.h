// The agents' MCP sessions: one per `initialize`, keyed by a random id, with
// the display name of the agent's client and the agent that owns the test
// clients it starts. At most 64 are kept; a new one evicts the least
// recently used. The store outlives any one listener, so stopping and
// starting the endpoint keeps the sessions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/thread_annotations.h"
#include "core/async/clock.h"

namespace varu::dev {

struct McpSession {
  std::string id;
  std::string client;
  std::string agent;
  core::async::Clock::time_point last_used;
};

class McpSessionStore {
 public:
  static constexpr std::size_t kMaxSessions = 64;
  static constexpr std::size_t kClientChars = 48;
  static constexpr std::size_t kAgentChars = 80;

  // A new session: the client name without control characters and cut to 48
  // characters ("an agent" when nothing but white space is left), the agent
  // cut the same way to 80 (the session id when none is left). Answers the
  // new id, 32 lowercase hex characters.
  std::string create_mcp_session(std::string_view client_name, std::optional<std::string_view> agent);
  // The session's client name, refreshing its last use; none when unknown.
  std::optional<std::string> touch_mcp_session(std::string_view id);
  // The session's agent; its last use stays as it was.
  std::optional<std::string> mcp_session_agent(std::string_view id) const;
  // Whether a session was removed.
  bool remove_mcp_session(std::string_view id);

  std::size_t size() const;

 private:
  struct Entry {
    McpSession session;
    // Breaks ties between uses at the same instant: the smaller is older.
    std::uint64_t use = 0;
  };

  void evict_oldest() VARU_REQUIRES(lock_);

  mutable base::Mutex lock_;
  std::unordered_map<std::string, Entry> sessions_ VARU_GUARDED_BY(lock_);
  std::uint64_t uses_ VARU_GUARDED_BY(lock_) = 0;
};

// The name as stored: control characters (below U+0020, U+007F to U+009F)
// dropped, at most `max_chars` characters kept; none when what is left is
// empty or white space.
std::optional<std::string> mcp_session_name(std::string_view name, std::size_t max_chars);

}  // namespace varu::dev
