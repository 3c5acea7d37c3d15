// `Game`: the managed state of the game side. One per process, shared by
// every command, task and watcher that touches instances, installs or
// running games. It knows the data folder and where game events go, and keeps
// the registries that keep work on one instance, or one shared resource, from
// overlapping:
//
//   instance_tasks  instance id -> the task registered for it (install,
//                   repair, duplicate, ...); makes the instance "installing"
//   running_games   instance id -> the shared record of its running game
//   launching       instance id -> the cancel token of a launch in progress
//   crashed         instances whose last game ended in a crash
//   key_locks       text key -> async mutex ("java:{}", "natives:{}", "assets:{}", ...)
//
// Locks, and which of them may be held together:
//
//   - Each registry is a `Registry` of its own (registry.h), and the event
//     sink sits behind `sink_mutex_`: each plain mutex is held for a lookup,
//     a copy or a swap, never across a wait and never together with another
//     registry's. The locks taken under one of them are the task list's,
//     while `register_instance_task` creates the task's record under the
//     instance tasks' lock, and a registered task's own, read there to tell
//     whether it has ended. A running game's own state lock is read after its
//     record is copied out, not under the registry's lock.
//   - `config_lock` (an async mutex) covers one read-modify-write of an
//     instance record, file I/O included; no other lock of the game state is
//     taken while it is held.
//   - `settings_sync_lock` covers one settings-sync pass (files of the shared
//     store and of one instance); it is never held together with
//     `config_lock`: a caller that needs both takes and releases the record
//     lock first.
//   - The key locks (`lock_key`: "java:…", "natives:…", "forge:…", "assets:…", "installer:…") cover the
//     work on one shared resource, its I/O included; each is taken alone.
//
// Waits happen on async mutexes or outcome channels after a registry lock is
// released. The plain mutexes are `base::Mutex`es with the members they guard
// marked (base/thread_annotations.h), which `scripts/check_thread_safety`
// checks with clang's thread-safety analysis; the async mutexes' rules above
// are written down only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_annotations.h"
#include "core/async/cancel_token.h"
#include "core/async/key_locks.h"
#include "core/async/mutex.h"
#include "core/async/watch.h"
#include "core/error.h"
#include "core/settings.h"
#include "core/task.h"
#include "core/util/paths.h"
#include "game/meta/game_state.h"
#include "game/meta/manifest.h"
#include "game/server_time/server_time_store.h"
#include "game/state/game_event.h"
#include "game/state/managed_mods.h"
#include "game/state/registry.h"
#include "game/state/running_game.h"
#include "game/state/task_outcome.h"

namespace varu::core::security {
template <class Doc>
class DocumentSource;
struct SecurityRules;
struct ContentManifest;
}  // namespace varu::core::security

namespace varu::game {

class Game;

// The entry of one instance task; every reader clones it out.
struct InstanceTask {
  std::string kind;                 // the task's kind ("install", "duplicate", ...)
  core::async::CancelToken cancel;  // the task's cancellation
  std::shared_ptr<core::Task> task;
  core::TaskHandle handle;          // keeps the task from counting as abandoned
  std::optional<core::async::WatchReceiver<TaskOutcome>> outcome;  // set on registration
};

// An instance task as a start hands it back: the registered entry, and
// whether this start registered it (false: the task that was already running).
struct StartedInstanceTask {
  InstanceTask entry;
  bool fresh = false;
};

// The mods of an instance as the security rules' mod matches see them.
struct InstalledFileFacts {
  std::string name;
  std::vector<std::pair<std::string, std::optional<std::string>>> mods;  // declared id, version
  std::optional<std::string> sha1;
  std::optional<std::string> modrinth;
};

// Answers the mods of an instance; none when it has no list to give.
class ModsProvider {
 public:
  virtual ~ModsProvider() = default;
  virtual std::optional<std::vector<InstalledFileFacts>> instance_mods(std::string_view instance_id,
                                                                       bool with_sha1) = 0;
};

using KeyGuard = core::async::KeyLocks::Guard;

// A task to register under an instance key.
struct InstanceTaskSpec {
  std::string kind;   // "install", "pack_install", "duplicate", ...
  core::Phrase title;
};

// What the work of an instance task receives.
struct InstanceTaskRun {
  std::string key;            // the instance id
  core::TaskHandle handle;    // progress and cancellation
  const core::async::CancelToken& cancel() const { return handle.cancellation(); }
};

// The work of an instance task (an install, a copy, a pack set-up).
using InstanceTaskWork = std::function<core::Status(const InstanceTaskRun&)>;

// What the application hands to the game state when it creates it. Every
// seam left empty has a harmless default (default settings, no rules, a
// manifest fetch that fails as not found).
struct GameOptions {
  core::Paths paths;
  std::function<core::Settings()> settings;
  std::shared_ptr<core::security::DocumentSource<core::security::SecurityRules>> security_rules;
  std::shared_ptr<core::security::DocumentSource<core::security::ContentManifest>> content_manifest;
  // The cached fetch of the version manifest and of the Java runtime index
  // (the metadata context); filled by the application.
  std::function<core::Result<VersionManifest>()> fetch_version_manifest;
  std::function<core::Status()> fetch_runtime_index;
  std::shared_ptr<ModsProvider> mods;
  // The process's task list; left empty, instance tasks run as detached
  // tasks that no list shows.
  std::shared_ptr<core::TaskList> tasks;
  // How a stored Java path is shown (a runtime-store path by runtime name);
  // left empty, paths are shown as stored.
  std::function<std::string(const core::Paths&, const std::string&)> java_display_path;
  // The record of time played per server; left empty, the data folder's
  // `server-time.json`, announcing through the game's event sink.
  std::shared_ptr<server_time::ServerTimeStore> server_time;
  // The content side's managed mods sync; left empty, managed mods are
  // never updated.
  ManagedModsUpdater managed_updater;
};

class Game : public std::enable_shared_from_this<Game> {
 public:
  static std::shared_ptr<Game> create(GameOptions options);

  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;
  ~Game();

  const core::Paths& paths() const { return options_.paths; }
  core::Settings settings() const;
  const GameOptions& options() const { return options_; }

  // ---- events ----
  void set_event_sink(std::shared_ptr<GameEventSink> sink);
  void emit(const GameEvent& event) const;
  void emit_instance_state(std::string_view id, InstanceState state, std::optional<std::uint32_t> pid = std::nullopt,
                           std::optional<std::string> started_at = std::nullopt) const;

  // ---- what an instance is doing ----
  // A running game wins over a launch, a launch over a task, a task over an
  // old crash.
  InstanceState instance_state(std::string_view id) const;
  // True while a game of the instance runs or is starting: callers refuse
  // work that must not happen under a running game.
  bool is_busy(std::string_view id) const;
  // The wider test of the background clean-ups: also while a task runs under
  // the id, and while any duplication runs (it reads every instance).
  bool in_use(std::string_view id) const;

  // ---- instance tasks ----
  // A copy of the id's entry, if any.
  std::optional<InstanceTask> instance_task(std::string_view id) const;
  // Waits until the task registered under `key` has ended and takes over its
  // outcome (see `outcome_status`); success at once when none is registered.
  core::Status subscribe_running(std::string_view key) const;
  // Waits until the task of `entry` (the one registered, not a later one
  // under its key) has ended and takes over its outcome; none when `until`
  // ended the wait first.
  std::optional<core::Status> wait_instance_task(const InstanceTask& entry, const core::async::Until& until) const;
  // Cancels the instance's task, if any, and returns once it has ended.
  void cancel_task_and_wait(std::string_view id) const;

  // Registers a task under `key` unless a running one is there (an entry
  // whose record has ended is replaced): `make` runs under the
  // registry lock and gives the entry's handles (kind, cancel, task, handle;
  // its outcome is filled here). Gives the entry and whether it is new; with
  // a new one, `sender` receives the sending side of its outcome channel.
  StartedInstanceTask register_instance_task(std::string_view key, const std::function<InstanceTask()>& make,
                                    std::optional<core::async::WatchSender<TaskOutcome>>& sender);
  // Removes the key's entry.
  void remove_instance_task(std::string_view key);
  // Removes the key's entry while it is `task`'s (the task body does this at
  // its end; a start after the task's record ended may have replaced it).
  void remove_instance_task(std::string_view key, const std::shared_ptr<core::Task>& task);

  // ---- launches and running games (filled by the launch) ----
  // False when the id already has a launch in progress.
  bool begin_launch(std::string_view id, core::async::CancelToken token);
  void end_launch(std::string_view id);
  std::optional<core::async::CancelToken> launch_token(std::string_view id) const;
  void add_running_game(std::shared_ptr<RunningGame> game);
  // Removes the id's record only while it is `game` (a newer launch's record
  // stays).
  void remove_running_game_if(std::string_view id, const std::shared_ptr<RunningGame>& game);
  // The record of the instance's running game, or null: the lookup the end of
  // a keyed install uses to see whether a game runs.
  std::shared_ptr<RunningGame> running_game(std::string_view id) const;
  std::vector<std::shared_ptr<RunningGame>> running_games() const;
  void mark_crashed(std::string_view id);
  void clear_crashed(std::string_view id);

  const std::shared_ptr<server_time::ServerTimeStore>& server_time() const { return options_.server_time; }

  // ---- locks ----
  // The async mutex of `key`; entries live as long as the process.
  KeyGuard lock_key(std::string_view key);
  core::async::Waited<KeyGuard> lock_key(std::string_view key, const core::async::Until& until);
  // Lock requests waiting for `key` now (0 for a key never locked).
  std::size_t key_waiting(std::string_view key) const;
  // Held around a read-modify-write of an instance record.
  core::async::Mutex<std::monostate>& config_lock() { return config_lock_; }
  // Serialises the settings syncs of all instances.
  core::async::Mutex<std::monostate>& settings_sync_lock() { return settings_sync_lock_; }

  // The game-metadata view of this state (paths, the clean-up switch, the
  // wide busy test, the protocol cache).
  MetaState& meta_state() { return meta_; }

 private:
  explicit Game(GameOptions options);

  class Meta : public MetaState {
   public:
    explicit Meta(Game& game) : game_(game) {}
    const core::Paths& paths() const override { return game_.paths(); }
    bool clean_server_packs() const override { return game_.settings().clean_server_packs; }
    bool is_busy(std::string_view id) const override { return game_.in_use(id); }
    ProtocolCache& protocol_cache() override { return cache_; }

   private:
    Game& game_;
    ProtocolCache cache_;
  };

  GameOptions options_;
  Meta meta_;

  mutable base::Mutex sink_mutex_;
  std::shared_ptr<GameEventSink> sink_ VARU_GUARDED_BY(sink_mutex_);

  Registry<InstanceTask> instance_tasks_;
  Registry<std::shared_ptr<RunningGame>> running_games_;
  Registry<core::async::CancelToken> launching_;
  Registry<std::monostate> crashed_;
  core::async::KeyLocks key_locks_;

  core::async::Mutex<std::monostate> config_lock_;
  core::async::Mutex<std::monostate> settings_sync_lock_;
};

}  // namespace varu::game
