/*
 * Keeps play time per server in memory and in one JSON file. A change is made under data_mutex_;
 * then request_save, called without that lock, plans one write that also takes in the changes made
 * during the delay. save encodes under the lock and writes after letting it go; it takes
 * save_mutex_ before data_mutex_, and that order must hold. Finished sessions go into totals per
 * server, while open ones are kept per instance and added in only when entries are read. A
 * SessionTracker feeds the store from the log lines of one run.
 */
#include "game/server_time/server_time_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <type_traits>
#include <unordered_set>

#include "base/ascii.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/ignore.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/set_aside.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace varu::game::server_time {

namespace fs = std::filesystem;
namespace json = core::json;
namespace rows = core::json::rows;
using J = nlohmann::ordered_json;

namespace {

constexpr std::string_view kTarget = "varu_game::server_time";

// Self is the plain or the const type, so one list of rows serves both reading and writing and the
// two can't drift apart.
template <class Self>
json::FieldsFor<Self> totals_fields(Self& t) {
  return {rows::required("seconds", t.seconds), rows::required("sessions", t.sessions),
          rows::required("firstMs", t.first_ms), rows::required("lastMs", t.last_ms)};
}

template <class Self>
json::FieldsFor<Self> mark_fields(Self& m) {
  return {rows::field("scanned", m.scanned), rows::field("liveSinceMs", m.live_since_ms)};
}

template <class Self>
json::FieldsFor<Self> open_fields(Self& o) {
  return {rows::required("key", o.key), rows::required("sinceMs", o.since_ms), rows::required("runMs", o.run_ms)};
}

// A map of records by key, each read and written by the rows `describe`
// gives; a key given twice keeps its last record.
template <class Map, class Describe>
json::RowFor<Map> map_row(std::string_view key, Map& map, std::string_view name, Describe describe) {
  using Plain = std::remove_const_t<Map>;
  return rows::custom(
      key, map,
      [name, describe](const json::Value& v, Plain& out) -> json::ReadStatus {
        for (const json::Member m : VARU_TRY(v.members())) {
          typename Plain::mapped_type value{};
          // Reads straight into `value`. One bad record fails the whole map and with it the file,
          // which load_server_time then treats as damaged.
          if (auto r = describe(value).read(m.value(), {.name = name}); !r)
            return json::fail(std::move(r.error().in_member(m.key)));
          out.insert_or_assign(std::string(m.key), std::move(value));
        }
        return {};
      },
      [key, describe](J& o, const Plain& values) {
        J object = J::object();
        for (const auto& [k, value] : values) object[k] = describe(value).write();
        o[std::string(key)] = std::move(object);
      });
}

// `live` has no row here, so which instances are being tracked never reaches the file.
template <class Self>
json::FieldsFor<Self> stored_fields(Self& s) {
  return {
      rows::field("version", s.version),
      map_row("servers", s.servers, "Totals", [](auto& t) { return totals_fields(t); }),
      map_row("instances", s.instances, "Mark", [](auto& m) { return mark_fields(m); }),
      map_row("open", s.open, "OpenSession", [](auto& o) { return open_fields(o); }),
  };
}

json::Read<Stored> read_stored(const json::Value& v) {
  Stored s;
  VARU_TRY_VOID(stored_fields(s).read(v, {.name = "Stored"}));
  return s;
}

std::string encode(const Stored& s) {
  // Bytes that aren't valid UTF-8 are written as replacement characters; the default handler would
  // throw.
  return stored_fields(s).write().dump(2, ' ', false, J::error_handler_t::replace);
}

void add_session(Stored& s, std::string_view key, std::uint64_t start, std::uint64_t end) {
  auto it = s.servers.find(key);
  if (it == s.servers.end()) it = s.servers.emplace(std::string(key), Totals{}).first;
  Totals& t = it->second;
  // Rounded down per session: 1000 to 6999 ms adds 5 s. An end before the start adds 0 s but still
  // counts as a session.
  t.seconds += end > start ? (end - start) / 1000 : 0;
  t.sessions += 1;
  if (t.first_ms == 0 || start < t.first_ms) t.first_ms = start;
  t.last_ms = std::max(t.last_ms, end);
}

}  // namespace

nlohmann::ordered_json entries_json(const std::vector<ServerTimeEntry>& entries) {
  J list = J::array();
  for (const auto& e : entries) {
    J o{{"key", e.key},
        {"seconds", e.seconds},
        {"sessions", e.sessions},
        {"firstPlayedAt", e.first_played_at},
        {"lastPlayedAt", e.last_played_at}};
    if (e.playing_since) o["playingSince"] = *e.playing_since;
    list.push_back(std::move(o));
  }
  return list;
}

// " A.net:25565?x " is trimmed and lowered to "a.net:25565?x", then cut to "a.net:25565" and
// "a.net". The part from the question mark on must go first, or the port wouldn't be at the end to
// be found.
std::string normalize_server_key(std::string_view address) {
  std::string key = base::lower_ascii(core::trim_unicode(address));
  // Without a question mark find gives npos, and the smaller value keeps the whole key.
  key.resize(std::min(key.size(), key.find('?')));
  if (key.ends_with(":25565")) key.resize(key.size() - 6);
  return key;
}

// Comes back empty in three cases: no file, with nothing held; an unreadable file, left in place
// and held; a damaged file, set aside and held only if that failed. `held` tells save that the
// path still has a file it must not simply replace.
Stored load_server_time(const fs::path& path, bool* held) {
  if (held) *held = false;
  auto bytes = core::read_file_if_present(path);
  if (!bytes) {
    core::log::warn(kTarget, "can't read {}: {}", path.string(), bytes.error().to_string());
    if (held) *held = true;
    return {};
  }
  if (!*bytes) return {};
  auto stored = json::read_document(**bytes, core::utf8_lossy(path.native()), read_stored);
  if (stored) {
    stored->live.clear();
    return std::move(*stored);
  }
  core::log::warn(kTarget, "{} is damaged ({}): set aside", path.string(), core::error_detail(stored.error()).value_or(""));
  if (!core::set_aside_damaged(path, kTarget) && held) *held = true;
  return {};
}

ServerTimeStore::ServerTimeStore(fs::path path, Announce announce, std::chrono::milliseconds debounce)
    : path_(std::move(path)), announce_(std::move(announce)), debounce_(debounce) {}

// Loads the file on first use, so the constructor touches no disk. Call it with data_mutex_ held,
// which guards both data_ and held_.
Stored& ServerTimeStore::data() {
  if (!data_) data_ = load_server_time(path_, &held_);
  return *data_;
}

std::vector<ServerTimeEntry> ServerTimeStore::entries_at(const Stored& s, std::uint64_t now) const {
  struct Sum {
    Totals totals;
    std::optional<std::uint64_t> playing_since;
  };
  // Summed apart from `s`, whose totals keep finished time only. With 100 s stored and a session
  // open since 60000, a `now` of 90500 gives 130 s and one session more.
  ByKey<Sum> sums;
  for (const auto& [key, t] : s.servers) sums[key].totals = t;
  for (const auto& [id, o] : s.open) {
    Sum& sum = sums[o.key];
    // A clock that stands before the session's start counts as 0 s; the unsigned difference would
    // wrap otherwise.
    const std::uint64_t until = std::max(now, o.since_ms);
    sum.totals.seconds += (until - o.since_ms) / 1000;
    sum.totals.sessions += 1;
    sum.totals.last_ms = std::max(sum.totals.last_ms, until);
    if (sum.totals.first_ms == 0 || sum.totals.first_ms > o.since_ms) sum.totals.first_ms = o.since_ms;
    // Several instances can be on one server at once; the earliest start is shown.
    sum.playing_since = std::min(sum.playing_since.value_or(o.since_ms), o.since_ms);
  }
  std::vector<ServerTimeEntry> out;
  out.reserve(sums.size());
  for (const auto& [key, sum] : sums) {
    ServerTimeEntry e{.key = key,
                      .seconds = sum.totals.seconds,
                      .sessions = sum.totals.sessions,
                      .first_played_at = core::rfc3339_from_unix_ms(sum.totals.first_ms),
                      .last_played_at = core::rfc3339_from_unix_ms(sum.totals.last_ms)};
    if (sum.playing_since) e.playing_since = core::rfc3339_from_unix_ms(*sum.playing_since);
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<std::vector<ServerTimeEntry>> ServerTimeStore::save() {
  // Held until the file is written, so an older encoding can't land on top of a newer one.
  base::MutexLock save_lock(save_mutex_);
  // Lowered before encoding, so a change made after the encoding plans a save of its own. Lowered
  // afterwards, such a change could be left unsaved.
  save_scheduled_.exchange(false);
  const bool notify = notify_pending_.exchange(false);
  const std::uint64_t now = core::now_unix_ms();
  std::string bytes;
  std::optional<std::vector<ServerTimeEntry>> entries;
  bool held = false;
  {
    base::MutexLock lock(data_mutex_);
    Stored& s = data();
    s.version = 1;
    bytes = encode(s);
    if (notify) entries = entries_at(s, now);
    held = held_;
  }
  // A file the load couldn't use stays unless it can be set aside now.
  core::Status written = held ? core::set_aside_before_replace(path_, kTarget) : core::Status{};
  // If setting aside failed, `written` holds the error: nothing is written, held_ stays set and
  // the next save tries again.
  if (held && written) {
    base::MutexLock lock(data_mutex_);
    held_ = false;
  }
  if (written) written = core::write_atomic(path_, bytes);
  if (!written)
    core::log::warn(kTarget, "server time not saved: {}", core::error_detail(written.error()).value_or(""));
  return entries;
}

void ServerTimeStore::announce(const std::optional<std::vector<ServerTimeEntry>>& entries) const {
  if (entries && announce_) announce_(*entries);
}

void ServerTimeStore::request_save(bool notify) {
  // Set before the schedule flag, while save clears the two in the opposite order. A request that
  // finds a save already planned can therefore rely on that save to pick up its notice.
  if (notify) notify_pending_.store(true);
  if (save_scheduled_.exchange(true)) return;
  core::async::Runtime* rt = core::async::Runtime::current();
  // With no runtime there is no timer, so the save runs at once on the calling thread. It locks
  // data_mutex_, which no caller may hold here.
  if (!rt) {
    announce(save());
    return;
  }
  // Keeps the store alive until the timer has run, so the store has to be owned by a shared_ptr.
  auto self = shared_from_this();
  rt->after(debounce_, [self, rt] {
    // A save a flush made since is not made again (its folder may be gone).
    if (!self->save_scheduled_.load()) return;
    // Holds the store itself; a save still due at exit is `flush`'s.
    rt->spawn_blocking([self] { self->announce(self->save()); }).detach();
  });
}

void ServerTimeStore::flush() {
  if (save_scheduled_.load()) core::ignore(save(), "a flush announces nothing");
}

std::vector<ServerTimeEntry> ServerTimeStore::entries_for(const std::optional<std::vector<std::string>>& addresses) {
  const std::uint64_t now = core::now_unix_ms();
  std::vector<ServerTimeEntry> all;
  {
    base::MutexLock lock(data_mutex_);
    all = entries_at(data(), now);
  }
  // No list means every server, while an empty list matches none. Addresses are brought into key
  // form first, so "A.net:25565" finds "a.net".
  if (!addresses) return all;
  std::unordered_set<std::string> keys;
  for (const auto& a : *addresses) keys.insert(normalize_server_key(a));
  std::erase_if(all, [&](const ServerTimeEntry& e) { return !keys.contains(e.key); });
  return all;
}

void ServerTimeStore::record_server_session(std::string_view key, std::uint64_t start_ms, std::uint64_t end_ms) {
  {
    base::MutexLock lock(data_mutex_);
    add_session(data(), key, start_ms, end_ms);
  }
  request_save(true);
}

void ServerTimeStore::set_open_session(std::string_view instance_id,
                                       const std::optional<std::pair<std::string, std::uint64_t>>& session,
                                       std::uint64_t run_ms) {
  {
    base::MutexLock lock(data_mutex_);
    Stored& s = data();
    if (session)
      s.open.insert_or_assign(std::string(instance_id), OpenSession{session->first, session->second, run_ms});
    else if (auto it = s.open.find(instance_id); it != s.open.end())
      s.open.erase(it);
  }
  request_save(true);
}

SessionTracker ServerTimeStore::start_session_tracking(std::string_view instance_id, std::uint64_t run_ms) {
  const std::uint64_t now = core::now_unix_ms();
  SessionState state;
  bool removed = false;
  {
    base::MutexLock lock(data_mutex_);
    Stored& s = data();
    s.live.insert(std::string(instance_id));
    auto mark = s.instances.find(instance_id);
    if (mark == s.instances.end()) mark = s.instances.emplace(std::string(instance_id), Mark{}).first;
    // Set once and then kept: pending_backfill hands it out as the cutoff, and a later value would
    // let the log scan count time that live tracking has already recorded.
    if (!mark->second.live_since_ms) mark->second.live_since_ms = now;
    if (auto open = s.open.find(instance_id); open != s.open.end()) {
      // The same run picks its open session up again with the old start. One left by another run
      // is dropped without being counted.
      if (open->second.run_ms == run_ms) {
        state.phase = Phase::Open;
        state.key = open->second.key;
        state.since_ms = open->second.since_ms;
      } else {
        s.open.erase(open);
        removed = true;
      }
    }
  }
  if (removed) request_save(true);
  return SessionTracker(shared_from_this(), std::string(instance_id), run_ms, std::move(state));
}

void ServerTimeStore::close_open_session(std::string_view instance_id, std::uint64_t run_ms, std::uint64_t end_ms) {
  std::optional<OpenSession> closed;
  {
    base::MutexLock lock(data_mutex_);
    Stored& s = data();
    auto open = s.open.find(instance_id);
    // Ends only the session of the run asked for; an entry that another run has put under the same
    // instance stays.
    if (open == s.open.end() || open->second.run_ms != run_ms) return;
    closed = std::move(open->second);
    s.open.erase(open);
  }
  // An end before the start gives a length of 0 instead of wrapping.
  const std::uint64_t end = std::max(end_ms, closed->since_ms);
  if (end - closed->since_ms < kShortestSessionMs) {
    request_save(true);
    return;
  }
  record_server_session(closed->key, closed->since_ms, end);
}

void ServerTimeStore::mark_instance_copied(std::string_view instance_id) {
  const std::uint64_t now = core::now_unix_ms();
  {
    base::MutexLock lock(data_mutex_);
    // Marked as scanned, so pending_backfill passes the instance over. No total changes, so the
    // save is asked for without a notice.
    data().instances.insert_or_assign(std::string(instance_id), Mark{.scanned = true, .live_since_ms = now});
  }
  request_save(false);
}

std::vector<std::string> ServerTimeStore::untracked_open_instances() {
  base::MutexLock lock(data_mutex_);
  const Stored& s = data();
  std::vector<std::string> out;
  // Open in the record but without a tracker in this process, as after loading a file saved while
  // a session ran.
  for (const auto& [id, open] : s.open)
    if (!s.live.contains(id)) out.push_back(id);
  return out;
}

std::vector<PendingBackfill> ServerTimeStore::pending_backfill(const std::vector<std::string>& instance_ids,
                                                               const std::set<std::string, std::less<>>& running) {
  const std::uint64_t now = core::now_unix_ms();
  base::MutexLock lock(data_mutex_);
  const Stored& s = data();
  std::vector<PendingBackfill> out;
  for (const auto& id : instance_ids) {
    if (running.contains(id)) continue;
    auto mark = s.instances.find(id);
    if (mark != s.instances.end() && mark->second.scanned) continue;
    // Logs count only up to where live tracking began, or up to now if it never has, so no time is
    // taken from both.
    const std::uint64_t cutoff = mark != s.instances.end() ? mark->second.live_since_ms.value_or(now) : now;
    out.push_back({id, cutoff});
  }
  return out;
}

void ServerTimeStore::merge_backfill(const std::vector<std::string>& scanned,
                                     const std::vector<FinishedSession>& sessions) {
  {
    base::MutexLock lock(data_mutex_);
    Stored& s = data();
    std::unordered_set<std::string> seen;
    for (const auto& session : sessions) {
      // One session per key and start second, however many logs hold it.
      std::string id = session.key + '\n' + std::to_string(session.start_ms / 1000);
      // Starts at 12000 and 12900 for one key both fall in second 12, and only the first is added.
      // `seen` lasts for this call alone.
      if (!seen.insert(std::move(id)).second) continue;
      add_session(s, session.key, session.start_ms, session.end_ms);
    }
    // Marked under the same lock as the totals, so a saved file has both or neither. With the
    // totals alone, the next scan would add the same sessions again.
    for (const auto& id : scanned) {
      auto mark = s.instances.find(id);
      if (mark == s.instances.end()) mark = s.instances.emplace(id, Mark{}).first;
      mark->second.scanned = true;
    }
  }
  request_save(true);
}

Stored ServerTimeStore::snapshot() {
  base::MutexLock lock(data_mutex_);
  return data();
}

void ServerTimeStore::drop_live(const std::string& instance_id) {
  base::MutexLock lock(data_mutex_);
  data().live.erase(instance_id);
}

SessionTracker::SessionTracker(std::shared_ptr<ServerTimeStore> store, std::string instance_id, std::uint64_t run_ms,
                               SessionState state)
    : state_(std::move(state)), instance_id_(std::move(instance_id)), store_(std::move(store)), run_ms_(run_ms) {}

// The tracker moved from is left with a null store_, so its destructor doesn't drop the instance
// this one now follows.
SessionTracker::SessionTracker(SessionTracker&& other) noexcept
    : state_(std::move(other.state_)),
      instance_id_(std::move(other.instance_id_)),
      store_(std::move(other.store_)),
      run_ms_(other.run_ms_) {}

SessionTracker& SessionTracker::operator=(SessionTracker&& other) noexcept {
  if (this != &other) {
    if (store_) store_->drop_live(instance_id_);
    state_ = std::move(other.state_);
    instance_id_ = std::move(other.instance_id_);
    store_ = std::move(other.store_);
    run_ms_ = other.run_ms_;
  }
  return *this;
}

// Ends the tracking, not the session: one still open stays in the store, where
// untracked_open_instances can find it. Call finish first to close it.
SessionTracker::~SessionTracker() {
  if (store_) store_->drop_live(instance_id_);
}

// Writes the tracker's present state over the store's entry, or removes the entry when no session
// is open. store_ must be set.
void SessionTracker::mirror() {
  std::optional<std::pair<std::string, std::uint64_t>> session;
  if (state_.open()) session.emplace(state_.key, state_.since_ms);
  store_->set_open_session(instance_id_, session, run_ms_);
}

void SessionTracker::on_line(std::string_view message, std::uint64_t time_ms) {
  if (!store_) return;
  LineStep step = server_event_from_log_line(state_, message, time_ms);
  if (step.finished) store_->record_server_session(step.finished->key, step.finished->start_ms, step.finished->end_ms);
  if (step.changed) mirror();
}

void SessionTracker::finish(std::uint64_t end_ms) {
  if (!store_) return;
  if (auto done = close_tracked_session(state_, end_ms))
    store_->record_server_session(done->key, done->start_ms, done->end_ms);
  // Done even when close_tracked_session gives nothing to record, so no open entry outlives the
  // run.
  store_->set_open_session(instance_id_, std::nullopt, run_ms_);
}

}  // namespace varu::game::server_time
