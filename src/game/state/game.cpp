/*
 * Keeps the shared record of what instances are doing, so that starts, launches, deletes and
 * clean-ups don't collide. A start goes through register_instance_task, which stores an entry
 * holding the receiving end of an outcome channel and gives the sending end to the caller. Waiters
 * copy the entry out and block on their own receiver, with no registry lock held. instance_state
 * ranks what it finds across the registries, and emit passes events to the current sink, or drops
 * them while none is set.
 */
#include "game/state/game.h"

#include <nlohmann/json.hpp>

#include "base/check.h"
#include "core/async/wait.h"
#include "core/ignore.h"
#include "core/security/document_store.h"

namespace varu::game {

namespace {

// Hands the store's announcements to the game's event sink as
// `ServerTimeChangedEvent`, while the game state lives.
server_time::ServerTimeStore::Announce server_time_announcer(const std::weak_ptr<Game>& game);

}  // namespace

namespace async = core::async;

std::shared_ptr<Game> Game::create(GameOptions options) {
  // The constructor is private, so std::make_shared can't reach it. The default store is added
  // after construction because its announcer needs a weak_ptr to the finished shared_ptr.
  auto game = std::shared_ptr<Game>(new Game(std::move(options)));
  // The one record of time played per server, announcing through the
  // game's event sink.
  if (!game->options_.server_time)
    game->options_.server_time = std::make_shared<server_time::ServerTimeStore>(
        game->paths().root / "server-time.json", server_time_announcer(game));
  return game;
}

namespace {

server_time::ServerTimeStore::Announce server_time_announcer(const std::weak_ptr<Game>& game) {
  // The game's options own the store and the store is given this callback, so capturing a
  // shared_ptr here would keep the game alive in a cycle.
  return [game](const std::vector<server_time::ServerTimeEntry>& entries) {
    if (auto g = game.lock())
      g->emit(ServerTimeChangedEvent{std::make_shared<const nlohmann::ordered_json>(server_time::entries_json(entries))});
  };
}

}  // namespace

// meta_ receives a reference to a game still under construction and only stores it. Empty
// callbacks are filled here so that later calls don't throw std::bad_function_call.
Game::Game(GameOptions options) : options_(std::move(options)), meta_(*this) {
  if (!options_.settings) options_.settings = [] { return core::default_settings(); };
  if (!options_.fetch_version_manifest)
    options_.fetch_version_manifest = []() -> core::Result<VersionManifest> {
      return core::fail(core::CoreError::not_found("The version manifest"));
    };
  if (!options_.fetch_runtime_index) options_.fetch_runtime_index = []() -> core::Status { return {}; };
}

Game::~Game() = default;

core::Settings Game::settings() const { return options_.settings(); }

void Game::set_event_sink(std::shared_ptr<GameEventSink> sink) {
  base::MutexLock lock(sink_mutex_);
  sink_ = std::move(sink);
}

void Game::emit(const GameEvent& event) const {
  std::shared_ptr<GameEventSink> sink;
  {
    // The sink is copied under the lock and called after its release, so a sink that calls
    // set_event_sink can't deadlock. The copy also keeps a sink alive that is replaced during the
    // call.
    base::MutexLock lock(sink_mutex_);
    sink = sink_;
  }
  if (sink) sink->emit(event);
}

void Game::emit_instance_state(std::string_view id, InstanceState state, std::optional<std::uint32_t> pid,
                               std::optional<std::string> started_at) const {
  emit(InstanceStateEvent{std::string(id), state, pid, std::move(started_at)});
}

InstanceState Game::instance_state(std::string_view id) const {
  // The record's own state is given, so a game being closed reads Stopping rather than Running.
  if (auto game = running_games_.find(id)) return (*game)->state();
  if (launching_.contains(id)) return InstanceState::Launching;
  if (instance_tasks_.contains(id)) return InstanceState::Installing;
  if (crashed_.contains(id)) return InstanceState::Crashed;
  return InstanceState::Idle;
}

bool Game::is_busy(std::string_view id) const { return running_games_.contains(id) || launching_.contains(id); }

bool Game::in_use(std::string_view id) const {
  if (is_busy(id)) return true;
  if (instance_tasks_.contains(id)) return true;
  if (instance_tasks_.any_of([](const InstanceTask& entry) { return entry.kind == "duplicate"; })) return true;
  // A duplication copies files out of another instance: while one runs,
  // every instance counts as in use.
  if (options_.tasks)
    for (const auto& record : core::list_tasks(*options_.tasks))
      if (record.kind == "duplicate" && record.state == core::TaskState::Running) return true;
  return false;
}

std::optional<InstanceTask> Game::instance_task(std::string_view id) const { return instance_tasks_.find(id); }

namespace {

// Waits on one task's own receiver, so a task registered later under the same
// key is not mistaken for it.
// None when `until` ended the wait first.
std::optional<core::Status> wait_outcome_until(async::WatchReceiver<TaskOutcome>& rx, const async::Until& until) {
  for (;;) {
    // Reading before waiting catches an outcome published earlier; after a wake-up that still
    // reads Running, the loop waits again.
    TaskOutcome now = rx.borrow();
    if (now.kind != TaskOutcome::Kind::Running) return outcome_status(now);
    if (auto changed = rx.changed(until); !changed) {
      // A closed channel that still reads Running: the task went without an
      // outcome, which counts as success.
      if (changed.error() == async::WaitError::Closed) return outcome_status(rx.borrow());
      return std::nullopt;
    }
  }
}

// With no end set to the wait, the optional is always filled and can be dereferenced.
core::Status wait_outcome(async::WatchReceiver<TaskOutcome>& rx) { return *wait_outcome_until(rx, async::Until::forever()); }

}  // namespace

core::Status Game::subscribe_running(std::string_view key) const {
  auto entry = instance_task(key);
  if (!entry) return {};
  // The entry is a copy, so its removal from the registry doesn't disturb this wait, and
  // register_instance_task has filled its outcome.
  return wait_outcome(*entry->outcome);
}

std::optional<core::Status> Game::wait_instance_task(const InstanceTask& entry, const async::Until& until) const {
  if (!entry.outcome) return core::Status{};
  auto rx = *entry.outcome;
  return wait_outcome_until(rx, until);
}

void Game::cancel_task_and_wait(std::string_view id) const {
  auto entry = instance_task(id);
  if (!entry) return;
  entry->cancel.cancel();
  // The wait has no time limit, so the task's work has to react to its cancel token for this to
  // return.
  core::ignore(wait_outcome(*entry->outcome), "a cancelled task's outcome is of no interest");
}

StartedInstanceTask Game::register_instance_task(std::string_view key, const std::function<InstanceTask()>& make,
                                              std::optional<async::WatchSender<TaskOutcome>>& sender) {
  // The lookup and the insertion happen in one update, so of two starts at the same moment one
  // registers and the other is handed that entry.
  return instance_tasks_.update([&](Registry<InstanceTask>::Map& tasks) -> StartedInstanceTask {
    auto it = tasks.find(key);
    // A task whose record has ended is on its way out (its run is still
    // announcing the end): a start seen after that end is a new task.
    const bool ended = it != tasks.end() && it->second.task && !it->second.task->is_running();
    // Here make isn't run and sender stays as it was. An entry without a task record never counts
    // as ended, so it blocks new starts until it is removed.
    if (it != tasks.end() && !ended) return {it->second, false};
    auto [tx, rx] = async::watch_channel(TaskOutcome::running());
    InstanceTask entry = make();
    // The outcome channel is this registration's own.
    VARU_DCHECK(!entry.outcome);
    entry.outcome = std::move(rx);
    if (ended)
      it->second = entry;
    else
      tasks.emplace(std::string(key), entry);
    // The caller must keep the sender until the outcome is sent: dropping it earlier closes the
    // channel, which waiters read as success.
    sender.emplace(std::move(tx));
    return {std::move(entry), true};
  });
}

void Game::remove_instance_task(std::string_view key) { instance_tasks_.erase(key); }

void Game::remove_instance_task(std::string_view key, const std::shared_ptr<core::Task>& task) {
  instance_tasks_.update([&](Registry<InstanceTask>::Map& tasks) {
    if (auto it = tasks.find(key); it != tasks.end() && it->second.task == task) tasks.erase(it);
  });
}

bool Game::begin_launch(std::string_view id, async::CancelToken token) { return launching_.emplace(id, std::move(token)); }

void Game::end_launch(std::string_view id) { launching_.erase(id); }

std::optional<async::CancelToken> Game::launch_token(std::string_view id) const { return launching_.find(id); }

void Game::add_running_game(std::shared_ptr<RunningGame> game) {
  const std::string id = game->instance_id();
  running_games_.insert_or_assign(id, std::move(game));
}

void Game::remove_running_game_if(std::string_view id, const std::shared_ptr<RunningGame>& game) {
  running_games_.erase_if_equal(id, game);
}

std::shared_ptr<RunningGame> Game::running_game(std::string_view id) const {
  return running_games_.find(id).value_or(nullptr);
}

std::vector<std::shared_ptr<RunningGame>> Game::running_games() const { return running_games_.values(); }

// A new launch or task doesn't clear the mark; it only outranks it in instance_state until
// clear_crashed is called.
void Game::mark_crashed(std::string_view id) { crashed_.emplace(id, {}); }

void Game::clear_crashed(std::string_view id) { crashed_.erase(id); }

async::Waited<KeyGuard> Game::lock_key(std::string_view key, const async::Until& until) {
  return key_locks_.lock(key, until);
}

std::size_t Game::key_waiting(std::string_view key) const { return key_locks_.waiting(key); }

KeyGuard Game::lock_key(std::string_view key) { return key_locks_.lock(key); }

}  // namespace varu::game
