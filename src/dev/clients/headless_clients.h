// The registry of headless test clients: one shared entry per client, by
// id, behind a reader-writer lock (always taken before any client's own
// lock). Each client keeps its record, its state as a watched value, its
// process, its Steward endpoint, its start and join times, its exit report,
// its usage samples and when the bench last used its Steward MCP. The
// idle reaper, `dev_clients_list` and the clean-up read it; spawning fills
// it, and the first client operation of a host process adopts the clients
// an earlier one left running.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/guarded.h"
#include "base/thread_annotations.h"
#include "core/async/cancel_token.h"
#include "core/async/mutex.h"
#include "core/async/once_slot.h"
#include "core/async/task_set.h"
#include "core/async/watch.h"
#include "core/error.h"
#include "dev/clients/client_info.h"
#include "dev/clients/run_record.h"

namespace varu::dev {

class StewardSessions;
class TestClientRegistry;
struct TemplateServices;

// The most usage samples a client keeps: ten minutes at one a second.
inline constexpr std::size_t kClientSamples = 600;

// One registered client. Its state is a watched value, changed only through
// `set_client_state`; the flags are only ever raised, never lowered.
class TestClient {
 public:
  explicit TestClient(ClientInfo info, std::uint64_t started_ms = 0);
  // A client started from (or adopted with) its record, in state launching.
  TestClient(const RunRecord& record, const std::filesystem::path& folder);
  const std::string& id() const { return info_.id; }
  const std::string& name() const { return info_.name; }
  bool lean() const { return info_.setup.lean; }
  // The fixed fields, as recorded at the start.
  const ClientInfo& fixed() const { return info_; }
  // The client's game folder.
  const std::string& dir() const { return info_.dir; }

  ClientState state() const;
  // A receiver of the state, to wait for a change.
  core::async::WatchReceiver<ClientState> watch_state() const { return state_tx_.subscribe(); }
  ClientInfo info() const;

  // Unix milliseconds of the bench's latest call to the client's Steward MCP.
  std::uint64_t last_use_ms() const { return last_use_ms_.load(); }
  void touch(std::uint64_t now_ms) { last_use_ms_.store(now_ms); }

  // The game's process id; 0 when unknown.
  std::uint32_t pid() const { return pid_.load(); }
  void set_pid(std::uint32_t pid) { pid_.store(pid); }
  // Unix milliseconds of the client's start.
  std::uint64_t started_ms() const { return started_ms_; }

  // The Steward MCP endpoint of the client's companion mod, when connected.
  std::shared_ptr<StewardSessions> connection() const;
  void set_connection(std::shared_ptr<StewardSessions> connection);

  // The exit report (the crash text); none while the client runs well.
  std::optional<std::string> error() const { return error_.get(); }
  void set_error(std::string error) { error_.set(std::move(error)); }

  // Appends a usage sample, dropping the oldest beyond `kClientSamples`.
  void add_sample(ServerStats sample);
  // The samples taken after `since` (Unix ms; 0: all), oldest first.
  std::vector<ServerStats> samples_since(std::uint64_t since) const;
  std::optional<ServerStats> newest_sample() const;

  // Milliseconds from the start until the client first got in game.
  std::optional<std::uint64_t> launch_ms() const;
  // Records `ms` unless a time is recorded already; whether it was recorded.
  bool record_launch_ms(std::uint64_t ms);

  bool stop_requested() const { return stop_requested_.load(); }
  void mark_stop_requested() { stop_requested_.store(true); }
  // Raised when the client mod reports "joining", or when the join wait
  // finds the game's connect line in the client's log (client_wait.h).
  bool joined() const { return joined_.load(); }
  void mark_joined() { joined_.store(true); }
  bool reported_stopped() const { return reported_stopped_.load(); }
  void mark_reported_stopped() { reported_stopped_.store(true); }

 private:
  friend bool set_client_state(TestClientRegistry& registry, TestClient& client, ClientState state);

  ClientInfo info_;  // the fixed fields; state, pid and launch time live below
  core::async::WatchSender<ClientState> state_tx_;
  std::atomic<std::uint32_t> pid_{0};
  std::uint64_t started_ms_ = 0;
  std::atomic<std::uint64_t> last_use_ms_{0};
  base::Guarded<std::shared_ptr<StewardSessions>> connection_;
  base::Guarded<std::optional<std::uint64_t>> launch_ms_;
  base::Guarded<std::optional<std::string>> error_;
  base::Guarded<std::deque<ServerStats>> samples_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> joined_{false};
  std::atomic<bool> reported_stopped_{false};
};

// Who hears of the registry's changes: a client's new state, and the list
// of clients after one left. The dev manager turns them into bench events.
struct TestClientListeners {
  std::function<void(const TestClient& client, ClientState state)> state;
  std::function<void(std::vector<ClientInfo> clients)> changed;
  // A usage sample just taken.
  std::function<void(const TestClient& client, const ServerStats& sample)> stats;
};

// What the exit watcher needs of the dev manager: withdrawing a player from
// a dev server (the server's Steward `test_players` remove), and the
// clean-up after a client that loaded server packs (a task of its own that
// takes the launch lock). Unset hooks skip their step.
struct TestClientHooks {
  std::function<void(const std::string& server_id, const std::string& player)> withdraw;
  std::function<void()> prune;
};

// How long a stop waits for the client to end: after SIGTERM, then after
// SIGKILL.
struct StopWaits {
  std::chrono::milliseconds term{20'000};
  std::chrono::milliseconds kill{5'000};
};

class TestClientRegistry {
 public:
  TestClientRegistry() = default;
  // Ends the exit watchers (without settling their clients) and waits for
  // them.
  ~TestClientRegistry();
  TestClientRegistry(const TestClientRegistry&) = delete;
  TestClientRegistry& operator=(const TestClientRegistry&) = delete;

  void add(std::shared_ptr<TestClient> client);
  // Removes the client with this id; whether there was one.
  bool remove(std::string_view id);
  // Removes the client only while its id still maps to this very entry (a
  // newer client of the same name stays), then deletes its `client.json`;
  // whether it was removed.
  bool remove_client(const std::shared_ptr<TestClient>& client);
  std::shared_ptr<TestClient> find(std::string_view id) const;
  // By the id (trimmed, in ASCII lower case), else by a player name equal to
  // the trimmed key ignoring ASCII case.
  std::shared_ptr<TestClient> find_by_key(std::string_view key) const;
  // Every client, in id order; the lock is released before the answer.
  std::vector<std::shared_ptr<TestClient>> clients() const;
  // The clients' records, in id order.
  std::vector<ClientInfo> list() const;

  // Held by a client start and by the clean-up, so that no client starts
  // while its folders are judged.
  core::async::Mutex<std::monostate>& launch_lock() { return launch_lock_; }
  // A spawn holds `spawn_lock` from its name checks to its answer, and while
  // it does, `template_lock` around the template's preparation and then
  // `launch_lock` around the pruning and the starts: in that order, never
  // two of the last two at once.
  core::async::Mutex<std::monostate>& spawn_lock() { return spawn_lock_; }
  core::async::Mutex<std::monostate>& template_lock() { return template_lock_; }

  // The sandbox this machine offers, probed once per host process (see
  // `probe_sandbox`).
  core::async::OnceSlot<Sandbox>& sandbox_cell() { return sandbox_cell_; }

  // The `clients` folder of the dev home; without one nothing is adopted.
  void set_clients_dir(std::filesystem::path dir);
  const std::filesystem::path& clients_dir() const { return clients_dir_; }

  // The dev host's game services that clients launch with and their
  // templates are prepared with; none in a process without them (see
  // `clients_unavailable_error`).
  void set_services(std::shared_ptr<const TemplateServices> services) { services_.set(std::move(services)); }
  std::shared_ptr<const TemplateServices> services() const { return services_.get(); }

  void set_listeners(TestClientListeners listeners);
  void set_hooks(TestClientHooks hooks);
  std::shared_ptr<const TestClientHooks> hooks() const { return hooks_.get(); }
  // Tells the listeners (when set).
  void announce_state(const TestClient& client, ClientState state) const;
  void announce_changed() const;
  void announce_stats(const TestClient& client, const ServerStats& sample) const;

  // Calls `f` with the map under the read lock.
  template <class F>
  auto with_clients(F&& f) const {
    base::ReaderLock lock(lock_);
    return f(clients_);
  }

  // The once-only load (see `load_test_clients`).
  core::async::OnceSlot<bool>& loaded() { return loaded_; }

  // The registry's background tasks (the exit watchers and the clean-ups
  // they start) run on the blocking pool in its task set: its end cancels
  // `closing`, which ends the watchers, and waits for every task, so none
  // reaches the registry or its hooks' owner after it.
  const core::async::CancelToken& closing() const { return closing_; }
  template <class F>
  void spawn_task(F&& task) {
    tasks_.reap_finished();
    tasks_.spawn_blocking_on(core::async::Runtime::current_or_global(), std::forward<F>(task));
  }

 private:
  mutable base::SharedMutex lock_;
  std::map<std::string, std::shared_ptr<TestClient>, std::less<>> clients_ VARU_GUARDED_BY(lock_);
  core::async::Mutex<std::monostate> launch_lock_;
  core::async::Mutex<std::monostate> spawn_lock_;
  core::async::Mutex<std::monostate> template_lock_;
  core::async::OnceSlot<Sandbox> sandbox_cell_;
  base::Guarded<std::shared_ptr<const TestClientListeners>> listeners_;
  base::Guarded<std::shared_ptr<const TestClientHooks>> hooks_;
  base::Guarded<std::shared_ptr<const TemplateServices>> services_;
  std::filesystem::path clients_dir_;
  core::async::OnceSlot<bool> loaded_;
  core::async::CancelToken closing_;
  core::async::TaskSet<void> tasks_;
};

// Loads the registry once per process: the clients below the clients folder
// whose process still works in their folder are adopted (state launching,
// then what their connection file says, each with an exit watcher that
// follows its pid); the others' `client.json` goes. Callers that come while
// the first load runs wait for it. Never fails.
void load_test_clients(TestClientRegistry& registry);

// Publishes `state` for the client: once its stop was requested, any state
// but stopped and crashed becomes stopping. A real change wakes the state's
// watchers and is announced; whether the state changed.
bool set_client_state(TestClientRegistry& registry, TestClient& client, ClientState state);

// The ids, in id order, of the lean clients that neither stopped nor
// crashed and whose last use lies more than `threshold_ms` before `now_ms`.
std::vector<std::string> idle_lean_client_ids(const TestClientRegistry& registry, std::uint64_t now_ms,
                                              std::uint64_t threshold_ms);

// The client by id or player name, after the load; `dev_unknown_client`
// "There's no test client "{}": dev_status lists them." naming the key as
// passed.
core::Result<std::shared_ptr<TestClient>> find_test_client(TestClientRegistry& registry, std::string_view key);

// Stops one client, named by id or player name, after the load: unless it
// already stopped or crashed, marks it as being stopped, publishes stopping,
// sends SIGTERM to its process group (else to the process; pids 0 and 1 and
// those past a pid_t are never signalled) and waits `waits.term` for it to
// stop or crash; then logs a warning, sends SIGKILL and waits `waits.kill`.
// Whatever the state then is, the client leaves the registry (unless a newer
// client took its id), its "client.json" is deleted and the list is
// announced. Fails only with `dev_unknown_client` when no client has that
// key.
core::Status stop_test_client(TestClientRegistry& registry, std::string_view key, const StopWaits& waits = {});
// Stops the named clients at once; the first failure in the given order.
core::Status stop_test_clients(TestClientRegistry& registry, const std::vector<std::string>& ids,
                               const StopWaits& waits = {});
// Stops every client at once; the ids, in id order.
std::vector<std::string> stop_all_test_clients(TestClientRegistry& registry, const StopWaits& waits = {});

struct OwnerStop {
  std::vector<std::string> stopped;  // in id order
  std::size_t others = 0;            // clients left in the registry
};
// After the load, stops at once the clients whose owner is `owner` (with
// none: the clients that have no owner).
OwnerStop stop_owner_clients(TestClientRegistry& registry, const std::optional<std::string>& owner,
                             const StopWaits& waits = {});

}  // namespace varu::dev
