// The record of time played per server as the game side uses it: the
// sessions still open (a game is on a server and nobody has seen it leave),
// how one ends, and the tracker of one running game. The store here keeps
// its sessions and totals in memory; the lasting record takes its place
// behind the same interface.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace varu::game {

// Sessions shorter than this are dropped rather than counted.
inline constexpr std::uint64_t kShortestServerSessionMs = 5'000;

struct OpenServerSession {
  std::string server;
  std::string instance_id;
  std::uint64_t start_ms = 0;
  bool operator==(const OpenServerSession&) const = default;
};

struct ServerTotals {
  std::uint64_t seconds = 0;
  std::uint64_t sessions = 0;
  bool operator==(const ServerTotals&) const = default;
};

class ServerTimeStore {
 public:
  virtual ~ServerTimeStore() = default;
  // A game of the instance joined `server` at `start_ms`.
  virtual void open(OpenServerSession session) = 0;
  virtual std::vector<OpenServerSession> open_sessions() const = 0;
  // Ends the open session at `end_ms`: counted into the server's totals when
  // it lasted at least 5 s, dropped otherwise. True when it was counted.
  virtual bool end(const OpenServerSession& session, std::uint64_t end_ms) = 0;
  // Ends the session a game of the instance started at `started_ms` left
  // open (if any) at `end_ms`, with the same rule.
  virtual void close_unseen_session(std::string_view instance_id, std::uint64_t started_ms, std::uint64_t end_ms);
};

class MemoryServerTimeStore final : public ServerTimeStore {
 public:
  void open(OpenServerSession session) override;
  std::vector<OpenServerSession> open_sessions() const override;
  bool end(const OpenServerSession& session, std::uint64_t end_ms) override;
  ServerTotals totals(std::string_view server) const;

 private:
  mutable std::mutex mutex_;
  std::vector<OpenServerSession> open_;
  std::map<std::string, ServerTotals, std::less<>> totals_;
};

// The server sessions of one running game, from its start on.
class ServerTimeTracker {
 public:
  static ServerTimeTracker start(std::shared_ptr<ServerTimeStore> store, std::string instance_id,
                                 std::uint64_t started_ms);
  // Ends the session the game still has open at `end_ms`.
  void close(std::uint64_t end_ms) const;

 private:
  std::shared_ptr<ServerTimeStore> store_;
  std::string instance_id_;
  std::uint64_t started_ms_ = 0;
};

}  // namespace varu::game
