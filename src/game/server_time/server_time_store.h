// The record of time played per server: `server-time.json` at the root of
// the data folder and the one shared object in memory that holds it. It
// keeps the totals of finished sessions per server, the session each
// running game has open, and per instance the mark that tells the backfill
// of old logs what it still has to read.
//
// The file is read once, on the first operation. A damaged file is set
// aside as `server-time.json.corrupt` and the record starts empty; a file
// that couldn't be read, or couldn't be set aside, is never overwritten:
// each save tries to set it aside again and writes only once that worked.
// Changes are saved after a debounce of two seconds (at once when the
// request comes from a thread outside the async runtime); a save asked to
// announce hands the whole list of entries to `announce`.
//
// Locks: the save lock is held across a whole save, the data lock only
// around the record; save lock first. No operation reports an error.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "game/server_time/sessions.h"

namespace varu::game::server_time {

struct Totals {
  std::uint64_t seconds = 0;
  std::uint32_t sessions = 0;
  std::uint64_t first_ms = 0;  // 0: none yet
  std::uint64_t last_ms = 0;
  bool operator==(const Totals&) const = default;
};

struct OpenSession {
  std::string key;
  std::uint64_t since_ms = 0;
  std::uint64_t run_ms = 0;  // the start of the game run that owns it
  bool operator==(const OpenSession&) const = default;
};

// The backfill's mark of one instance.
struct Mark {
  bool scanned = false;
  std::optional<std::uint64_t> live_since_ms;  // live tracking covers the instance from here
  bool operator==(const Mark&) const = default;
};

template <class V>
using ByKey = std::map<std::string, V, std::less<>>;

struct Stored {
  std::uint32_t version = 0;
  ByKey<Totals> servers;
  ByKey<Mark> instances;
  ByKey<OpenSession> open;
  std::set<std::string, std::less<>> live;  // instances with a live tracker; never written
};

// One server as the front end sees it.
struct ServerTimeEntry {
  std::string key;
  std::uint64_t seconds = 0;
  std::uint32_t sessions = 0;
  std::string first_played_at;
  std::string last_played_at;
  std::optional<std::string> playing_since;
  bool operator==(const ServerTimeEntry&) const = default;
};
nlohmann::ordered_json entries_json(const std::vector<ServerTimeEntry>& entries);

// The server key of an address from the front end: trimmed, ASCII
// lowercase, cut at the first "?", without a ":25565" ending. No brackets
// are added, so an IPv6 literal doesn't match the key a log line gives.
std::string normalize_server_key(std::string_view address);

// The record of a file; never fails. Damage is logged and set aside;
// `held` tells whether a file was left in place that a save must not
// overwrite.
Stored load_server_time(const std::filesystem::path& path, bool* held = nullptr);

// An instance whose logs the backfill still has to read, up to `cutoff_ms`.
struct PendingBackfill {
  std::string instance_id;
  std::uint64_t cutoff_ms = 0;
  bool operator==(const PendingBackfill&) const = default;
};

class SessionTracker;

class ServerTimeStore : public std::enable_shared_from_this<ServerTimeStore> {
 public:
  using Announce = std::function<void(const std::vector<ServerTimeEntry>&)>;
  ServerTimeStore(std::filesystem::path path, Announce announce,
                  std::chrono::milliseconds debounce = std::chrono::seconds(2));

  const std::filesystem::path& path() const { return path_; }

  // Writes the file now; the entries when a save asked to announce.
  std::optional<std::vector<ServerTimeEntry>> save();
  void request_save(bool notify);
  // Saves at once when a save is scheduled; announces nothing.
  void flush();

  // Ordered by key: every server, or those the addresses name.
  std::vector<ServerTimeEntry> entries_for(const std::optional<std::vector<std::string>>& addresses);

  void record_server_session(std::string_view key, std::uint64_t start_ms, std::uint64_t end_ms);
  void set_open_session(std::string_view instance_id, const std::optional<std::pair<std::string, std::uint64_t>>& session,
                        std::uint64_t run_ms);
  // Marks the instance live and resumes its open session when `run_ms` is
  // the run that opened it; an older run's session is dropped uncounted.
  SessionTracker start_session_tracking(std::string_view instance_id, std::uint64_t run_ms);
  // Closes and records the open session of a run that ended meanwhile.
  void close_open_session(std::string_view instance_id, std::uint64_t run_ms, std::uint64_t end_ms);
  // The instance's logs are never read by the backfill.
  void mark_instance_copied(std::string_view instance_id);
  // Instances with an open session but no live tracker, ascending.
  std::vector<std::string> untracked_open_instances();

  std::vector<PendingBackfill> pending_backfill(const std::vector<std::string>& instance_ids,
                                                const std::set<std::string, std::less<>>& running);
  void merge_backfill(const std::vector<std::string>& scanned, const std::vector<FinishedSession>& sessions);

  // A copy of the record, for tests and diagnostics.
  Stored snapshot();

 private:
  friend class SessionTracker;
  // The record, loaded on first use; the data lock must be held.
  Stored& data() VARU_REQUIRES(data_mutex_);
  std::vector<ServerTimeEntry> entries_at(const Stored& s, std::uint64_t now) const;
  void drop_live(const std::string& instance_id);
  void announce(const std::optional<std::vector<ServerTimeEntry>>& entries) const;

  std::filesystem::path path_;
  Announce announce_;
  std::chrono::milliseconds debounce_;
  base::Mutex data_mutex_;
  std::optional<Stored> data_ VARU_GUARDED_BY(data_mutex_);
  bool held_ VARU_GUARDED_BY(data_mutex_) = false;  // a file the load couldn't use is still in place
  std::atomic<bool> save_scheduled_{false};
  std::atomic<bool> notify_pending_{false};
  base::Mutex save_mutex_;
};

// The session state of one running game, reporting to the store. While it
// lives its instance counts as live; dropping it ends that.
class SessionTracker {
 public:
  SessionTracker(SessionTracker&& other) noexcept;
  SessionTracker& operator=(SessionTracker&& other) noexcept;
  SessionTracker(const SessionTracker&) = delete;
  SessionTracker& operator=(const SessionTracker&) = delete;
  ~SessionTracker();

  // One log line's message part at `time_ms`: a finished session is
  // recorded, a change of the open session mirrored.
  void on_line(std::string_view message, std::uint64_t time_ms);
  // The game's end: the open session closed at `end_ms` and recorded when
  // long enough, the open entry removed.
  void finish(std::uint64_t end_ms);

  const SessionState& state() const { return state_; }
  const std::string& instance_id() const { return instance_id_; }
  std::uint64_t run_ms() const { return run_ms_; }

 private:
  friend class ServerTimeStore;
  SessionTracker(std::shared_ptr<ServerTimeStore> store, std::string instance_id, std::uint64_t run_ms,
                 SessionState state);
  void mirror();

  SessionState state_;
  std::string instance_id_;
  std::shared_ptr<ServerTimeStore> store_;
  std::uint64_t run_ms_ = 0;
};

}  // namespace varu::game::server_time
