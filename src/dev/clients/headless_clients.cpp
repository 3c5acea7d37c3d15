/*
 * Keeps the headless test clients in a map by id, publishes their states and stops them. State
 * changes go through `set_client_state`, which holds a client at stopping once its stop was
 * requested and tells the listeners of real changes. A stop finds the client, raises that flag,
 * signals the process and waits on the watched state, so an exit watcher has to publish the end.
 * It then removes the entry and announces the new list. Group stops run the same steps on blocking
 * tasks and wait for them all.
 */
#include "dev/clients/headless_clients.h"

#include <fmt/format.h>
#include <signal.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/ascii.h"
#include "core/async/runtime.h"
#include "core/ignore.h"
#include "core/log.h"
#include "core/util/time.h"
#include "dev/clients/steward_sessions.h"

namespace varu::dev {

// The initializers read `info_`, which works because it is declared before the other members.
// State, pid and launch time start from it and then live in their own members, so `info_` keeps
// the starting values.
TestClient::TestClient(ClientInfo info, std::uint64_t started_ms)
    : info_(std::move(info)),
      state_tx_(core::async::watch_channel(info_.state).first),
      pid_(info_.pid.value_or(0)),
      started_ms_(started_ms),
      launch_ms_(info_.launch_ms) {}

TestClient::TestClient(const RunRecord& record, const std::filesystem::path& folder)
    : TestClient(client_info_of(record, folder), record.started_ms) {
  // Counts the start or adoption as a use. With the default of 0 the idle time would reach back to
  // 1970, and a lean client would be listed as idle at once.
  touch(core::now_unix_ms());
}

ClientState TestClient::state() const { return watch_state().borrow(); }

ClientInfo TestClient::info() const {
  // Starts from the fixed fields and lays the current values over them. The state is read once, so
  // pid and stats agree on whether the client is live, but the values are read one after another
  // and aren't a single snapshot. Without a connection or an error, the recorded URL or error
  // stays.
  ClientInfo out = info_;
  out.state = state();
  const bool live = out.state != ClientState::Stopped && out.state != ClientState::Crashed;
  const std::uint32_t pid = pid_.load();
  out.pid = pid == 0 || !live ? std::nullopt : std::optional<std::uint32_t>(pid);
  out.launch_ms = launch_ms();
  if (const auto endpoint = connection()) out.mcp_url = endpoint->url();
  out.stats = live ? newest_sample() : std::nullopt;
  if (auto error = this->error()) out.error = std::move(error);
  return out;
}

std::shared_ptr<StewardSessions> TestClient::connection() const { return connection_.get(); }

void TestClient::set_connection(std::shared_ptr<StewardSessions> connection) { connection_.set(std::move(connection)); }

void TestClient::add_sample(ServerStats sample) {
  samples_.with([&](std::deque<ServerStats>& ring) {
    // Making room first keeps the ring within its limit: with 600 samples held, the next one
    // pushes out the oldest.
    if (ring.size() >= kClientSamples) ring.pop_front();
    ring.push_back(std::move(sample));
  });
}

std::vector<ServerStats> TestClient::samples_since(std::uint64_t since) const {
  return samples_.with([&](const std::deque<ServerStats>& ring) {
    std::vector<ServerStats> out;
    // The comparison is strict, so a caller that passes the time of its last sample doesn't get
    // that sample again.
    for (const ServerStats& s : ring)
      if (since == 0 || s.t > since) out.push_back(s);
    return out;
  });
}

std::optional<ServerStats> TestClient::newest_sample() const {
  return samples_.with([](const std::deque<ServerStats>& ring) -> std::optional<ServerStats> {
    if (ring.empty()) return std::nullopt;
    return ring.back();
  });
}

std::optional<std::uint64_t> TestClient::launch_ms() const { return launch_ms_.get(); }

bool TestClient::record_launch_ms(std::uint64_t ms) {
  // The check and the write share one lock, so of several callers at once just the first records
  // its time.
  return launch_ms_.with([&](std::optional<std::uint64_t>& recorded) {
    if (recorded) return false;
    recorded = ms;
    return true;
  });
}

bool set_client_state(TestClientRegistry& registry, TestClient& client, ClientState state) {
  const bool ends = state == ClientState::Stopped || state == ClientState::Crashed;
  // A late report can't undo a stop: a client that says it is running after the request is
  // published as stopping. Stopped and crashed still pass, since the waiting stop needs them.
  if (client.stop_requested() && !ends) state = ClientState::Stopping;
  bool changed = false;
  // The channel's lock orders concurrent publishers; only a real change
  // wakes the watchers.
  if (client.state() != state) {
    // Another thread may have published since the check above, so the value is compared again
    // under the channel's lock and `changed` tells what this call did.
    client.state_tx_.modify([&](ClientState& current) {
      changed = current != state;
      current = state;
    });
  }
  if (changed) registry.announce_state(client, state);
  return changed;
}

void TestClientRegistry::add(std::shared_ptr<TestClient> client) {
  base::WriterLock lock(lock_);
  const std::string id = client->id();
  // An entry with the same id is replaced. Whoever holds the old pointer keeps a working object,
  // and `remove_client` with it then leaves the new entry alone.
  clients_[id] = std::move(client);
}

TestClientRegistry::~TestClientRegistry() {
  // Must come before the join, which has no time limit: tasks that wait for `closing` would
  // otherwise hold it forever.
  closing_.cancel();
  // The watchers end on `closing`; a clean-up under way is short.
  tasks_.join_all(core::async::Until::forever());
}

void TestClientRegistry::set_clients_dir(std::filesystem::path dir) { clients_dir_ = std::move(dir); }

void TestClientRegistry::set_hooks(TestClientHooks hooks) {
  hooks_.set(std::make_shared<const TestClientHooks>(std::move(hooks)));
}

bool TestClientRegistry::remove_client(const std::shared_ptr<TestClient>& client) {
  {
    base::WriterLock lock(lock_);
    const auto it = clients_.find(client->id());
    // Compares the entry itself, not just the id, so a stop that finishes late can't remove a
    // newer client or delete its record.
    if (it == clients_.end() || it->second != client) return false;
    clients_.erase(it);
  }
  // The lock is released by now, so slow file work holds up no reader. With an empty folder the
  // path would be relative and point into the working directory.
  if (!client->dir().empty()) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(client->dir()) / kClientRecordFile, ignored);
  }
  return true;
}

bool TestClientRegistry::remove(std::string_view id) {
  base::WriterLock lock(lock_);
  const auto it = clients_.find(id);
  if (it == clients_.end()) return false;
  clients_.erase(it);
  return true;
}

std::shared_ptr<TestClient> TestClientRegistry::find_by_key(std::string_view key) const {
  const std::string_view trimmed = base::trim_ascii_space(key);
  // `find` takes and releases the read lock itself, so it has to run before the lock below is
  // taken. Names are scanned in id order: if two match, the lower id wins.
  if (auto by_id = find(base::lower_ascii(trimmed))) return by_id;
  base::ReaderLock lock(lock_);
  for (const auto& [id, client] : clients_)
    if (base::equal_ignoring_ascii_case(client->name(), trimmed)) return client;
  return nullptr;
}

void TestClientRegistry::set_listeners(TestClientListeners listeners) {
  listeners_.set(std::make_shared<const TestClientListeners>(std::move(listeners)));
}

void TestClientRegistry::announce_state(const TestClient& client, ClientState state) const {
  // The callback runs on this copy of the pointer, so listeners replaced meanwhile stay alive
  // until it returns.
  const std::shared_ptr<const TestClientListeners> listeners = listeners_.get();
  if (listeners && listeners->state) listeners->state(client, state);
}

void TestClientRegistry::announce_changed() const {
  const std::shared_ptr<const TestClientListeners> listeners = listeners_.get();
  // `list` takes the registry's read lock, so a caller must not hold the write lock here.
  if (listeners && listeners->changed) listeners->changed(list());
}

void TestClientRegistry::announce_stats(const TestClient& client, const ServerStats& sample) const {
  const std::shared_ptr<const TestClientListeners> listeners = listeners_.get();
  if (listeners && listeners->stats) listeners->stats(client, sample);
}

std::shared_ptr<TestClient> TestClientRegistry::find(std::string_view id) const {
  base::ReaderLock lock(lock_);
  const auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TestClient>> TestClientRegistry::clients() const {
  base::ReaderLock lock(lock_);
  std::vector<std::shared_ptr<TestClient>> out;
  out.reserve(clients_.size());
  for (const auto& [id, client] : clients_) out.push_back(client);
  return out;
}

std::vector<ClientInfo> TestClientRegistry::list() const {
  std::vector<ClientInfo> out;
  // Goes over a copy of the entries, so the registry's lock isn't held while each client's own
  // locks are taken.
  for (const auto& client : clients()) out.push_back(client->info());
  return out;
}

std::vector<std::string> idle_lean_client_ids(const TestClientRegistry& registry, std::uint64_t now_ms,
                                              std::uint64_t threshold_ms) {
  return registry.with_clients([&](const auto& clients) {
    std::vector<std::string> ids;
    for (const auto& [id, client] : clients) {
      if (!client->lean()) continue;
      const ClientState state = client->state();
      if (state == ClientState::Stopped || state == ClientState::Crashed) continue;
      const std::uint64_t last = client->last_use_ms();
      // A use stamped later than `now_ms` counts as no idle time. With now at 1,000 and the last
      // use at 1,200, the unsigned subtraction would wrap to a huge number.
      const std::uint64_t idle = now_ms > last ? now_ms - last : 0;
      if (idle > threshold_ms) ids.push_back(id);
    }
    return ids;
  });
}

namespace {

constexpr std::string_view kTarget = "varu_dev::clients";

bool has_ended(ClientState state) { return state == ClientState::Stopped || state == ClientState::Crashed; }

// To the process group led by `pid`, else to the process alone; never to a
// pid that could reach more than the client (see `signallable_pid`).
void signal_client(std::uint32_t pid, int signal) {
  // Must come before the negation below: pid 1 would become -1, which signals every process the
  // host may reach, and pid 0 would mean the host's own group.
  if (!signallable_pid(pid)) return;
  const auto p = static_cast<pid_t>(pid);
  // A negative pid addresses the process group, so the game's child processes in it get the signal
  // too. If that call fails, the process alone is tried.
  if (::kill(-p, signal) != 0) core::ignore(::kill(p, signal), "a process already gone needs no signal");
}

bool wait_ended(const TestClient& client, std::chrono::milliseconds wait) {
  auto rx = client.watch_state();
  return rx.wait_for(has_ended, core::async::Until::timeout(wait)).has_value();
}

core::CoreError unknown_client(std::string_view key) {
  return core::CoreError::area("dev_unknown_client",
                               fmt::format("There's no test client \"{}\": dev_status lists them.", key));
}

// Runs `stop` for every client at once and waits for all; whether each
// succeeded, in the given order.
std::vector<bool> stop_at_once(TestClientRegistry& registry, const std::vector<std::string>& keys,
                               const StopWaits& waits, std::vector<core::Status>* results = nullptr) {
  std::vector<core::async::JoinHandle<core::Status>> stops;
  stops.reserve(keys.size());
  // Each task has its own copy of the key and the waits but shares the registry by reference,
  // which holds because every task is joined before this function returns.
  for (const auto& key : keys)
    stops.push_back(
        core::async::spawn_blocking([&registry, key, waits] { return stop_test_client(registry, key, waits); }));
  std::vector<bool> ok;
  for (auto& stop : stops) {
    auto r = stop.join(core::async::Until::forever());
    // Read before the result is moved out below. A task that couldn't be joined counts as failed.
    // Joining in the given order keeps each answer at the index of its key.
    ok.push_back(r && *r);
    if (results)
      results->push_back(
          r ? std::move(*r)
            : core::Status(core::fail(core::CoreError::io_other("blocking task", "the stop didn't end"))));
  }
  return ok;
}

}  // namespace

core::Result<std::shared_ptr<TestClient>> find_test_client(TestClientRegistry& registry, std::string_view key) {
  // Comes first so that clients left running by an earlier host process can be found too.
  load_test_clients(registry);
  auto client = registry.find_by_key(key);
  if (!client) return core::fail(unknown_client(key));
  return client;
}

core::Status stop_test_client(TestClientRegistry& registry, std::string_view key, const StopWaits& waits) {
  auto client = VARU_TRY(find_test_client(registry, key));
  if (!has_ended(client->state())) {
    // Raised before the state is published, so that a state another thread reports from here on
    // can't replace stopping unless it is an end.
    client->mark_stop_requested();
    set_client_state(registry, *client, ClientState::Stopping);
    signal_client(client->pid(), SIGTERM);
    if (!wait_ended(*client, waits.term)) {
      core::log::write(core::log::Level::Warn, kTarget,
                       fmt::format("test client didn't stop in {}s: killing it",
                                   std::chrono::duration_cast<std::chrono::seconds>(waits.term).count()),
                       {{"client", client->id()}});
      signal_client(client->pid(), SIGKILL);
      core::ignore(wait_ended(*client, waits.kill), "nothing is left to try after the kill: it goes from the list");
    }
  }
  // The local pointer keeps the client alive past its removal. The list is announced even when a
  // newer entry stayed in its place.
  registry.remove_client(client);
  registry.announce_changed();
  return {};
}

core::Status stop_test_clients(TestClientRegistry& registry, const std::vector<std::string>& ids,
                               const StopWaits& waits) {
  std::vector<core::Status> results;
  stop_at_once(registry, ids, waits, &results);
  // By now every stop has finished, so an early failure doesn't leave later clients running.
  for (auto& r : results)
    if (!r) return r;
  return {};
}

std::vector<std::string> stop_all_test_clients(TestClientRegistry& registry, const StopWaits& waits) {
  load_test_clients(registry);
  std::vector<std::string> ids;
  // Ids are collected rather than entries, and each stop looks its client up again. One that left
  // meanwhile fails that lookup, which is ignored here, and its id is still in the answer.
  for (const auto& client : registry.clients()) ids.push_back(client->id());
  stop_at_once(registry, ids, waits);
  return ids;
}

OwnerStop stop_owner_clients(TestClientRegistry& registry, const std::optional<std::string>& owner,
                             const StopWaits& waits) {
  load_test_clients(registry);
  OwnerStop out;
  // One look at the registry picks the clients and counts the others.
  registry.with_clients([&](const auto& clients) {
    for (const auto& [id, client] : clients)
      if (client->fixed().owner == owner) out.stopped.push_back(id);
    // Counted under the same lock as the picks, so the two add up: of 5 clients with 2 picked, 3
    // are others.
    out.others = clients.size() - out.stopped.size();
  });
  // Must stay outside the callback above: each stop takes the write lock to remove its client, and
  // would wait forever on the read lock held there.
  stop_at_once(registry, out.stopped, waits);
  return out;
}

}  // namespace varu::dev
