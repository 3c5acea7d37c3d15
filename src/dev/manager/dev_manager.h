// The dev server manager: the shared state of the dev host for its whole
// life. It holds the dev home, the current dev settings (behind a
// reader-writer lock) with the modification time of `dev.json` as last seen
// (behind a mutex of its own, always taken before the settings lock), the
// registry of dev servers (an ordered map from id to shared entry behind a
// reader-writer lock, always taken before any entry lock), the host flag,
// the cached "java" process table, the machine CPU sample of the budget
// checks and the lock of `running.json`; the services it is opened with
// (`DevServices`: the event sink, the outside services of creation, the
// source of operator names, the Java service, the workspace loader and
// runtime, the project deployer and the game services of test clients), kept unchanged
// for its life; and the creation lock.
//
// Every reader takes a copy of the settings (`dev_settings_snapshot`); every
// change goes through `update_dev_settings`, which first picks up hand edits
// of the file (`reload_dev_settings`).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>
#include <optional>
#include <variant>

#include "base/guarded.h"
#include "base/thread_annotations.h"
#include "core/async/cancel_token.h"
#include "core/async/mutex.h"
#include "core/error.h"
#include "core/json/document.h"
#include "dev/clients/headless_clients.h"
#include "dev/machine/stats.h"
#include "dev/manager/dev_event.h"
#include "dev/manager/dev_net.h"
#include "dev/manager/project_deployer.h"
#include "dev/manager/running_actions.h"
#include "dev/manager/server_entry.h"
#include "dev/manager/workspace_runtime.h"
#include "dev/manifest/workspace_records.h"
#include "dev/process/process_table.h"
#include "dev/records/running_set.h"
#include "dev/records/settings.h"

namespace varu::dev {

struct TemplateServices;

// Player names to make operators of new servers (the usernames of the
// launcher's offline accounts, in the dev host).
using OpNameSource = std::function<std::vector<std::string>()>;

// The `java` executable of a Java major version for dev servers, found or
// installed in the launcher's Java store (the dev host's Java service). A
// call blocks.
using JavaForMajor = std::function<core::Result<std::filesystem::path>(std::uint32_t major)>;

// Whether a TCP port is free for a new dev server. A call blocks.
using PortProbe = std::function<bool(std::uint16_t port)>;

// What the manager works with, given when it is opened and kept for its
// life. Every member may be left empty.
struct DevServices {
  // The sink of the manager's events; none: events are dropped.
  DevEventSink events;
  // The outside services of server creation; none: creation can't reach
  // them.
  std::shared_ptr<const DevNet> net;
  // None: no operator names.
  OpNameSource op_names;
  // None: no Java service.
  JavaForMajor java;
  // None: a port is free when a listener can be bound there on every
  // interface and on loopback.
  PortProbe port_probe;
  // The loader that reads the registered workspaces' manifests; none: no
  // workspace is loaded.
  std::shared_ptr<WorkspaceLoader> workspace_loader;
  // The workspaces' part of syncs and starts; none: no workspace is merged
  // and no server has a workspace action.
  std::shared_ptr<WorkspaceRuntime> workspace_runtime;
  // None: linked projects can't be deployed (`dev_deploy_unavailable`).
  std::shared_ptr<ProjectDeployer> project_deployer;
  // The dev host's game services, handed on to the test-client registry;
  // none: test clients aren't available (`dev_clients_unavailable`).
  std::shared_ptr<const TemplateServices> game;
};

class DevManager {
 public:
  // Creates the folder `servers` in the dev home, loads the settings (an
  // error fails the opening) and records the file's modification time.
  static core::Result<std::unique_ptr<DevManager>> open(std::filesystem::path dev_home, DevServices services = {});

  const std::filesystem::path& dev_home() const { return dev_home_; }
  HostCpuSample& host_cpu() { return host_cpu_; }
  // Records in `running.json` that a server now runs (or no longer does);
  // every read-change-write of the file goes through here, one at a time.
  // Blocking.
  void note_server_running(const std::string& server_id, bool running,
                           const std::optional<std::string>& boot_id = current_boot_id());

  // Set once, when the process starts as the dev host; never cleared.
  bool host_flag() const { return host_flag_.load(); }
  void set_host_flag() { host_flag_.exchange(true); }

  // Off when the manager is made; the dev host turns it on once, just
  // before its first sync. Syncs adopt running servers only while it is on.
  bool adoption_on() const { return adoption_.load(); }
  void turn_adoption_on() { adoption_.store(true); }
  // Notes `now` as the start of a sync and gives true, unless `force` is
  // off and the last sync noted started less than `gap` before `now`.
  bool begin_sync(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration gap, bool force);
  // Runs an adoption pass; passes run one at a time, so a server is adopted
  // at most once.
  void run_adoption_pass(const std::function<void()>& pass);
  // Runs a registry sync's pass; passes run one at a time, so a pass that
  // read older settings can't replace the lists a later one made.
  void run_sync_pass(const std::function<void()>& pass);

  // The cached "java" process table shared by the run look-ups.
  ProcessTableCache& process_tables() { return process_tables_; }

  // Hands the event to the sink of the services (none: it is dropped).
  void publish(DevEvent event) const;

  // The workspace action runs going on, by run id.
  RunningActions& running_actions() { return running_actions_; }

  // The test clients of the bench.
  TestClientRegistry& test_clients() { return test_clients_; }
  const TestClientRegistry& test_clients() const { return test_clients_; }

  // The services' outside services of server creation; none when not
  // given.
  const std::shared_ptr<const DevNet>& net() const { return services_.net; }
  // The services' source of operator names; none when not given.
  const OpNameSource& op_name_source() const { return services_.op_names; }
  // The services' Java service; none when not given.
  const JavaForMajor& java_service() const { return services_.java; }
  // The probe new servers' ports are searched with; empty: the real one.
  const PortProbe& port_probe() const { return services_.port_probe; }
  // The services' game services (the registry holds the same); none when
  // not given.
  const std::shared_ptr<const TemplateServices>& game_services() const { return services_.game; }

  // Held by every server creation from its start to its answer, so the
  // ports chosen for one server are registered before the next looks.
  core::async::Mutex<std::monostate>& create_lock() { return create_lock_; }

  // Runs `build` under the host's one workspace deploy build lock, so that
  // one workspace build runs at a time; waiting builds get it in arrival
  // order. When the lock is taken, `waiting` runs once before the wait,
  // which `cancel` ends (`cancelled`). Blocking.
  core::Status run_deploy_build(const std::function<void()>& waiting, const std::function<core::Status()>& build,
                                const std::optional<core::async::CancelToken>& cancel = std::nullopt);

  // Puts an entry into the registry under its id, replacing one of the same
  // id. (The registry sync fills it; until then, the callers that create
  // servers do.)
  void register_server(std::shared_ptr<ServerEntry> entry);

  // A token the manager's background tasks hold while they may still reach
  // it; the manager's end waits (at most 30 s) until every token is gone.
  std::shared_ptr<void> hold();
  ~DevManager();
  void remove_server(const std::string& id);
  // The entry registered under exactly this id, if any.
  std::shared_ptr<ServerEntry> registered(std::string_view id) const;
  // Removes the launcher-made entries whose id isn't in `on_disk` and whose
  // run is absent or ended; true when one went.
  bool remove_vanished(const std::set<std::string>& on_disk);
  // Removes the workspace entries whose id isn't in `seen` and whose run is
  // absent or ended; true when one went.
  bool remove_undeclared(const std::set<std::string>& seen);

  // The loader of the registered workspaces; none when the services gave
  // none.
  const std::shared_ptr<WorkspaceLoader>& workspace_loader() const { return services_.workspace_loader; }
  // The workspaces' runtime; none when the services gave none.
  const std::shared_ptr<WorkspaceRuntime>& workspace_runtime() const { return services_.workspace_runtime; }
  // The deploy of linked projects; none when the services gave none.
  const std::shared_ptr<ProjectDeployer>& project_deployer() const { return services_.project_deployer; }
  // The workspace list, replaced whole by each merge.
  std::vector<WorkspaceEntry> workspaces() const;
  // Stores the list; true when it differs from the one stored before.
  bool replace_workspaces(std::vector<WorkspaceEntry> list);
  // Runs `scan` over the workspace list under its read lock: for one look
  // without copying the list. `scan` must not reach the manager's locks.
  void scan_workspaces(const std::function<void(const std::vector<WorkspaceEntry>&)>& scan) const;

  // One read-change-write of the workspace lists of the dev settings
  // (`workspaces`, `workspaceManifests`, `workspaceSettings`), serialised
  // with every other: `change` gets the current settings and gives the
  // patch to store, or none to store nothing; its error ends the call.
  // Waits for the changes before it, in arrival order. Blocking.
  using WorkspaceListsChange =
      std::function<core::Result<std::optional<nlohmann::ordered_json>>(const DevSettings& current)>;
  core::Result<void> change_workspace_lists(const WorkspaceListsChange& change);

  // Runs one read-change-write of a workspace state file under the one
  // state-file lock of all workspaces; gives the job's result. Blocking.
  core::Result<void> change_state_file(const std::function<core::Result<void>()>& job);

 private:
  DevManager(std::filesystem::path dev_home, DevSettings settings, std::optional<SettingsFileTime> seen,
             DevServices services);

  friend DevSettings dev_settings_snapshot(const DevManager& manager);
  friend void reload_dev_settings(DevManager& manager);
  friend core::Result<DevSettings> update_dev_settings(DevManager& manager, const core::json::Value& patch);
  friend core::Result<std::shared_ptr<ServerEntry>> find_dev_server(const DevManager& manager, std::string_view id);
  friend std::vector<std::shared_ptr<ServerEntry>> server_handles(const DevManager& manager);

  const std::filesystem::path dev_home_;
  // Never changed.
  const DevServices services_;

  // Taken first: serialises reloads; holds what the last look at the file saw.
  base::Mutex settings_time_lock_ VARU_ACQUIRED_BEFORE(settings_lock_);
  std::optional<SettingsFileTime> settings_seen_ VARU_GUARDED_BY(settings_time_lock_);
  // The file seen last didn't load and is still there.
  bool settings_damaged_ VARU_GUARDED_BY(settings_time_lock_) = false;

  mutable base::SharedMutex settings_lock_;
  DevSettings settings_ VARU_GUARDED_BY(settings_lock_);

  HostCpuSample host_cpu_;
  base::Mutex resume_lock_;  // guards the file `running.json`, no member

  mutable base::SharedMutex registry_lock_;
  std::map<std::string, std::shared_ptr<ServerEntry>, std::less<>> servers_ VARU_GUARDED_BY(registry_lock_);
  std::atomic<bool> host_flag_{false};
  std::atomic<bool> adoption_{false};
  base::Guarded<std::optional<std::chrono::steady_clock::time_point>> last_sync_;
  base::Mutex adoption_lock_;
  base::Mutex sync_lock_ VARU_ACQUIRED_BEFORE(adoption_lock_);
  ProcessTableCache process_tables_;
  base::Mutex held_lock_;
  std::condition_variable_any held_changed_;
  std::size_t held_ VARU_GUARDED_BY(held_lock_) = 0;
  mutable base::SharedMutex workspaces_lock_;
  std::vector<WorkspaceEntry> workspaces_ VARU_GUARDED_BY(workspaces_lock_);
  core::async::Mutex<std::monostate> create_lock_;
  core::async::Mutex<std::monostate> deploy_build_lock_;
  core::async::Mutex<std::monostate> workspace_lists_lock_;
  base::Mutex state_file_lock_;  // serialises the state files' changes, guards no member
  RunningActions running_actions_;
  TestClientRegistry test_clients_;
};

// The launcher's data folder: the dev home's parent (the dev home itself
// when it has none).
std::filesystem::path launcher_home(const std::filesystem::path& dev_home);

// A copy of the current settings.
DevSettings dev_settings_snapshot(const DevManager& manager);

// Loads `dev.json` again when its modification time differs from the one
// last seen. A good load replaces the settings (a deleted file brings the
// defaults back); a failed one keeps them and logs "dev.json is unreadable:
// {}". Either way the new time is recorded, so a damaged file is read again
// only after it changes.
void reload_dev_settings(DevManager& manager);

// Reloads, lays the patch over a copy of the settings, writes `dev.json` and
// swaps the copy in; gives the new settings. A patch that is refused, or a
// write that fails, changes nothing in memory. A `dev.json` that failed to
// load is first kept as `dev.json.corrupt`, so the write loses nothing.
core::Result<DevSettings> update_dev_settings(DevManager& manager, const core::json::Value& patch);
core::Result<DevSettings> update_dev_settings(DevManager& manager, const nlohmann::ordered_json& patch);

}  // namespace varu::dev
