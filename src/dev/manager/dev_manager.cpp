/*
 * Keeps the state the dev host shares and hands it out as copies, shared pointers or work run
 * under a lock. Settings follow one path: a reload compares the file's time with the last one
 * seen, a snapshot copies what is in memory, and an update patches the copy, writes the file and
 * then swaps the copy in. The server registry and the workspace list sit behind reader-writer
 * locks, while syncs, builds and file changes come in as callbacks that run one at a time.
 * Test-client changes become events through listeners set at construction, and destruction waits a
 * bounded time for background work.
 */
#include "dev/manager/dev_manager.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <system_error>

#include "core/command_error.h"
#include "core/ignore.h"
#include "core/log.h"
#include "dev/manager/dev_clean.h"
#include "dev/manager/server_ops.h"
#include "dev/records/owner_only.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "varu_dev::manager";
}  // namespace

// The listeners and hooks set here capture this, so the manager must keep its address for life;
// open therefore makes it on the heap.
DevManager::DevManager(fs::path dev_home, DevSettings settings, std::optional<SettingsFileTime> seen,
                       DevServices services)
    : dev_home_(std::move(dev_home)),
      services_(std::move(services)),
      settings_seen_(seen),
      settings_(std::move(settings)) {
  // The test clients' changes go out as bench events.
  test_clients_.set_listeners({
      .state =
          [this](const TestClient& client, ClientState state) {
            const ClientInfo info = client.info();
            ClientStateEvent event{.client_id = info.id, .state = state};
            // The client's info can still hold the pid of a process that has ended, so the pid is
            // left out for both end states.
            if (state != ClientState::Stopped && state != ClientState::Crashed) event.pid = info.pid;
            if (state == ClientState::InGame) event.launch_ms = info.launch_ms;
            event.error = info.error;
            publish(std::move(event));
          },
      .changed = [this](std::vector<ClientInfo> clients) { publish(ClientsChangedEvent{std::move(clients)}); },
      .stats =
          [this](const TestClient& client, const ServerStats& sample) {
            publish(ClientStatsEvent{client.id(), sample});
          },
  });
  test_clients_.set_clients_dir(dev_home_ / "clients");
  test_clients_.set_services(services_.game);
  // The exit watcher's steps that reach beyond the clients: the player off
  // the dev server, and the pack clean-up under the launch lock.
  test_clients_.set_hooks({
      .withdraw =
          [this](const std::string& server_id, const std::string& player) {
            const nlohmann::ordered_json args = {{"action", "remove"}, {"names", {player}}};
            core::ignore(
                call_server_steward(*this, server_id, std::string("test_players"), args, std::chrono::seconds(5)),
                "a server that can't take the player off keeps it until its next start");
          },
      .prune =
          [this] {
            // The guard lives until the lambda returns, so the whole prune runs under the launch
            // lock.
            auto guard = test_clients_.launch_lock().lock(core::async::Until::forever());
            core::ignore(prune_test_clients(*this, false), "the next clean-up tries again");
          },
  });
}

core::Result<std::unique_ptr<DevManager>> DevManager::open(fs::path dev_home, DevServices services) {
  // The dev folder is owner-only: it holds the servers' RCON passwords.
  VARU_TRY_VOID(make_owner_only_folder(dev_home));
  const fs::path servers = dev_home / "servers";
  std::error_code ec;
  fs::create_directories(servers, ec);
  if (ec) return core::fail(core::CoreError::io(servers, ec));
  // The time is read before the content: an edit between the two steps leaves an older time on
  // record, and the next reload reads the file again. The other way round, that edit would go
  // unnoticed.
  auto seen = dev_settings_modified_time(dev_home);
  auto settings = VARU_TRY(load_dev_settings(dev_home));
  return std::unique_ptr<DevManager>(
      new DevManager(std::move(dev_home), std::move(settings), seen, std::move(services)));
}

fs::path launcher_home(const fs::path& dev_home) {
  // A bare relative name such as "dev" has an empty parent and is returned itself;
  // "/data/varu/dev" gives "/data/varu".
  const fs::path parent = dev_home.parent_path();
  return parent.empty() ? dev_home : parent;
}

DevSettings dev_settings_snapshot(const DevManager& manager) {
  base::ReaderLock lock(manager.settings_lock_);
  return manager.settings_;
}

void reload_dev_settings(DevManager& manager) {
  // Read before the load for the same reason as in open. A deleted file also counts as a change
  // here, as its time no longer equals the one recorded.
  auto now = dev_settings_modified_time(manager.dev_home_);
  base::MutexLock time_lock(manager.settings_time_lock_);
  if (now == manager.settings_seen_) return;
  auto loaded = load_dev_settings(manager.dev_home_);
  if (loaded) {
    // The settings lock is taken inside the time lock, in the declared order, and only for the
    // swap, so readers aren't held up while the file is read.
    base::WriterLock lock(manager.settings_lock_);
    manager.settings_ = std::move(*loaded);
    manager.settings_damaged_ = false;
  } else {
    core::log::warn(kTarget, "dev.json is unreadable: {}", core::error_detail(loaded.error()).value_or(""));
    // Remembered for update_dev_settings, which must copy the damaged file before it writes over
    // it.
    manager.settings_damaged_ = true;
  }
  manager.settings_seen_ = now;
}

core::Result<DevSettings> update_dev_settings(DevManager& manager, const core::json::Value& patch) {
  // Hand edits come in first, so that the patch is laid over them and the write below doesn't undo
  // them.
  reload_dev_settings(manager);
  DevSettings next = dev_settings_snapshot(manager);
  VARU_TRY_VOID(apply_dev_settings_patch(next, patch));
  {
    // The damaged file is copied once, before the write that replaces it.
    base::MutexLock time_lock(manager.settings_time_lock_);
    if (manager.settings_damaged_) {
      // A failed copy returns before the write and leaves the flag set, so the damaged file stays
      // in place and the next update tries again.
      VARU_TRY_VOID(keep_damaged_dev_settings(manager.dev_home_));
      manager.settings_damaged_ = false;
    }
  }
  // The file is written before memory changes; a failed write returns here and readers go on with
  // the old settings.
  VARU_TRY_VOID(write_dev_settings(next, manager.dev_home_));
  {
    base::WriterLock lock(manager.settings_lock_);
    manager.settings_ = next;
  }
  {
    base::MutexLock time_lock(manager.settings_time_lock_);
    // Records the time of the manager's own write, so that the next reload doesn't take it for a
    // hand edit.
    manager.settings_seen_ = dev_settings_modified_time(manager.dev_home_);
  }
  return next;
}

void DevManager::publish(DevEvent event) const {
  // The sink runs on the calling thread. The check is needed because calling an empty
  // std::function throws.
  if (services_.events) services_.events(std::move(event));
}

void DevManager::note_server_running(const std::string& server_id, bool running,
                                     const std::optional<std::string>& boot_id) {
  base::MutexLock lock(resume_lock_);
  // The qualifier is needed: inside the class the plain name finds this member and not the free
  // function.
  dev::note_server_running(dev_home_, server_id, running, boot_id);
}

bool DevManager::begin_sync(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration gap,
                            bool force) {
  // The guard covers both the check and the new mark, so two callers at the same moment can't both
  // pass on the old one.
  auto last = last_sync_.lock();
  // A refused call leaves the mark alone, so frequent calls can't put off the next sync for ever.
  // An age of exactly the gap passes.
  if (!force && *last && now - **last < gap) return false;
  *last = now;
  return true;
}

void DevManager::run_sync_pass(const std::function<void()>& pass) {
  // A pass may call run_adoption_pass while it holds this lock; an adoption pass must not start a
  // sync pass, as the declared order is sync before adoption.
  base::MutexLock lock(sync_lock_);
  pass();
}

void DevManager::run_adoption_pass(const std::function<void()>& pass) {
  base::MutexLock lock(adoption_lock_);
  pass();
}

DevManager::~DevManager() {
  base::MutexLock lock(held_lock_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The wait gives up held_lock_ while it sleeps, so tokens can be returned. Each wake-up checks
  // the count again, and a timeout ends the loop even if tokens are left.
  while (held_ > 0 && held_changed_.wait_until(held_lock_, deadline) == std::cv_status::no_timeout) {
  }
}

std::shared_ptr<void> DevManager::hold() {
  {
    base::MutexLock lock(held_lock_);
    ++held_;
  }
  // The deleter frees nothing: it gives the count back when the last copy of the token goes.
  // Copies of one token count once.
  return std::shared_ptr<void>(this, [](DevManager* m) {
    base::MutexLock lock(m->held_lock_);
    --m->held_;
    // Notified with the lock still held, so the waiting destructor can't run on and destroy the
    // condition variable during this call.
    m->held_changed_.notify_all();
  });
}

void DevManager::register_server(std::shared_ptr<ServerEntry> entry) {
  base::WriterLock lock(registry_lock_);
  const std::string id = entry->id;
  // An entry replaced here lives on for whoever still holds its shared pointer.
  servers_[id] = std::move(entry);
}

std::shared_ptr<ServerEntry> DevManager::registered(std::string_view id) const {
  base::ReaderLock lock(registry_lock_);
  // The map's transparent comparison lets a string_view be looked up without making a string.
  auto it = servers_.find(id);
  return it == servers_.end() ? nullptr : it->second;
}

bool DevManager::remove_vanished(const std::set<std::string>& on_disk) {
  base::WriterLock lock(registry_lock_);
  bool removed = false;
  for (auto it = servers_.begin(); it != servers_.end();) {
    const auto& entry = it->second;
    auto run = entry->run();
    // An entry whose folder is gone stays while its run goes on, so the running server can still
    // be found; a later pass removes it once the run has ended.
    if (!entry->link() && !on_disk.contains(it->first) && (!run || std::holds_alternative<RunEnded>(run->status()))) {
      it = servers_.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed;
}

bool DevManager::remove_undeclared(const std::set<std::string>& seen) {
  base::WriterLock lock(registry_lock_);
  bool removed = false;
  for (auto it = servers_.begin(); it != servers_.end();) {
    const auto& entry = it->second;
    // Entries without a link belong to remove_vanished, so each sweep leaves the other's entries
    // alone.
    if (!entry->link() || seen.contains(it->first)) {
      ++it;
      continue;
    }
    auto run = entry->run();
    if (!run || std::holds_alternative<RunEnded>(run->status())) {
      it = servers_.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed;
}

std::vector<WorkspaceEntry> DevManager::workspaces() const {
  base::ReaderLock lock(workspaces_lock_);
  return workspaces_;
}

namespace {

bool same_manifest(const WorkspaceEntry& a, const WorkspaceEntry& b) {
  const auto* ea = std::get_if<std::string>(&a.manifest);
  const auto* eb = std::get_if<std::string>(&b.manifest);
  // The string alternative is an error. If one side failed and the other loaded, they differ; two
  // failures are equal only with the same text and parameters.
  if (ea || eb) return ea && eb && *ea == *eb && a.error_params == b.error_params;
  const auto& ma = std::get<std::shared_ptr<const LoadedWorkspace>>(a.manifest);
  const auto& mb = std::get<std::shared_ptr<const LoadedWorkspace>>(b.manifest);
  // Equal pointers settle the case of one shared manifest and of two nulls; the contents are
  // compared only when neither is null.
  return ma == mb || (ma && mb && *ma == *mb);
}

bool same_entry(const WorkspaceEntry& a, const WorkspaceEntry& b) {
  return a.root == b.root && a.servers == b.servers && a.groups == b.groups && same_manifest(a, b) &&
         a.param_values == b.param_values;
}

}  // namespace

void DevManager::scan_workspaces(const std::function<void(const std::vector<WorkspaceEntry>&)>& scan) const {
  base::ReaderLock lock(workspaces_lock_);
  scan(workspaces_);
}

core::Result<void> DevManager::change_workspace_lists(const WorkspaceListsChange& change) {
  // Held from the snapshot to the write, so two callers can't build patches on the same lists and
  // have the later one drop the earlier one's change.
  auto guard = workspace_lists_lock_.lock(core::async::Until::forever());
  if (!guard) return core::fail(core::CoreError::cancelled());
  auto patch = VARU_TRY(change(dev_settings_snapshot(*this)));
  if (!patch) return {};
  VARU_TRY_VOID(update_dev_settings(*this, *patch));
  return {};
}

core::Status DevManager::run_deploy_build(const std::function<void()>& waiting,
                                          const std::function<core::Status()>& build,
                                          const std::optional<core::async::CancelToken>& cancel) {
  auto guard = deploy_build_lock_.try_lock();
  if (!guard) {
    if (waiting) waiting();
    // The token ends only the wait. Once the lock is won, the build runs, and stopping it is up to
    // the callback.
    auto waited = deploy_build_lock_.lock(cancel ? core::async::Until(*cancel) : core::async::Until::forever());
    if (!waited) return core::fail(core::CoreError::cancelled());
    // Moves the lock into the outer guard; left in waited, it would be released at the end of this
    // block, before the build.
    guard.emplace(std::move(*waited));
  }
  return build();
}

core::Result<void> DevManager::change_state_file(const std::function<core::Result<void>()>& job) {
  base::MutexLock lock(state_file_lock_);
  return job();
}

bool DevManager::replace_workspaces(std::vector<WorkspaceEntry> list) {
  base::WriterLock lock(workspaces_lock_);
  // Compared before the move below replaces the old list. Both ends are given, so lists of
  // different length are simply unequal, and a new order counts as a change.
  const bool changed = !std::equal(list.begin(), list.end(), workspaces_.begin(), workspaces_.end(), same_entry);
  workspaces_ = std::move(list);
  return changed;
}

void DevManager::remove_server(const std::string& id) {
  base::WriterLock lock(registry_lock_);
  servers_.erase(id);
}

core::Result<DevSettings> update_dev_settings(DevManager& manager, const nlohmann::ordered_json& patch) {
  // The document is a named local so that it outlives the call that reads its root.
  core::json::Document doc = core::json::Document::from_json(patch);
  return update_dev_settings(manager, doc.root());
}

}  // namespace varu::dev
