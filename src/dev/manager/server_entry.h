// One registered dev server (`ServerEntry`): its id and record folder, the
// server's record and, for a workspace server, its link to the workspace,
// the current attached run and the earlier ones, the statistics history, the
// connection slots of RCON and Steward, the options of its last start and
// its prepare times. The entry is shared by the registry and every task that
// works on the server; each slot has a lock of its own, held for a read, a
// copy or a swap, and never two at once.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/guarded.h"
#include "base/thread_annotations.h"
#include "core/async/mutex.h"
#include "dev/machine/stats.h"
#include "dev/manager/deploy_turn.h"
#include "dev/manager/project_watch.h"
#include "dev/manifest/workspace_records.h"
#include "dev/process/attached_run.h"
#include "dev/process/figures.h"
#include "dev/process/rcon.h"
#include "dev/process/run_file.h"
#include "dev/process/run_status.h"
#include "dev/process/steward_slot.h"
#include "dev/records/server_config.h"

namespace varu::dev {

// The options of a start request, kept for a later restart.
struct StartOptions {
  bool wait = true;
  std::optional<std::uint64_t> timeout_secs;
  std::optional<std::string> java;
  bool with_network = true;
  bool rebuild = false;
  bool setup = false;
  std::optional<bool> cds;
  // The user trusts the server's folder as it stands now, though others can
  // change it or a folder on its way (see `require_folder_trust`).
  bool trust_folder = false;
};

// The workspace action that runs before the server starts.
struct PreparingNote {
  std::string step;  // "setup" or "rebuild"
  std::uint64_t since = 0;  // Unix milliseconds
  std::string run_id;
  std::optional<std::uint64_t> last_ms;
};

class ServerEntry {
 public:
  static constexpr std::size_t kKeptRuns = 12;
  static constexpr std::size_t kKeptSamples = 600;

  ServerEntry(std::string id, std::filesystem::path record_folder, ServerConfig config,
              std::optional<WorkspaceLink> link);

  const std::string id;
  const std::filesystem::path record_folder;
  const std::shared_ptr<ConsoleStore> console;
  const PrepareTimes prepare_times;

  ServerConfig config() const;
  void set_config(ServerConfig config);
  // Changes the record in place under its write lock.
  void update_config(const std::function<void(ServerConfig&)>& change);

  std::optional<WorkspaceLink> link() const;
  void set_link(std::optional<WorkspaceLink> link);

  // The current attached run, if any.
  std::shared_ptr<AttachedRun> run() const;
  // The earlier runs, oldest first, then the current one.
  std::vector<std::shared_ptr<AttachedRun>> kept_runs() const;
  // Forgets the earlier runs (the current one stays); how many there were.
  std::size_t clear_past_runs();

  std::optional<StartOptions> last_start_options() const;
  void set_last_start_options(StartOptions options);

  std::optional<PreparingNote> preparing() const;
  void set_preparing(std::optional<PreparingNote> note);

  // Statistics: the history of the current run (at most 600) ...
  void clear_stats();
  void add_stats(ServerStats sample);
  std::optional<ServerStats> newest_stats() const;
  std::vector<ServerStats> stats_history() const;
  // ... and the namespaced commands the server didn't know.
  UnknownCommands unknown_commands;

  RconSlot rcon;
  StewardSlot steward;

  // The run record of the registry while it knows the server to run.
  std::optional<RunFile> run_record() const;
  void set_run_record(std::optional<RunFile> record);

  // Start, stop, restart, deletion and snapshots of the server hold this
  // for their whole work.
  core::async::Mutex<std::monostate> operation_lock;

  // Deploys into the server hold this, so that two never overlap; a deploy
  // waiting for its turn can be stopped. `deploy_holder` says whose turn it is.
  core::async::Mutex<std::monostate> deploy_lock;
  base::Guarded<std::optional<DeployTurnHolder>> deploy_holder;

  // The running watch tasks of the server's linked projects, by project id:
  // the cancel of each.
  base::Guarded<std::map<std::string, std::function<void()>>> watchers;
  // What the running watch of each project that builds says of itself, by
  // project id, with the token of the watch that said it.
  base::Guarded<std::map<std::string, std::pair<core::async::CancelToken, ProjectWatchNote>>> watch_notes;

  // What the last start said beside its answer (a folder others can change,
  // a secret others can read): the server's record carries it until the
  // next start.
  base::Guarded<std::vector<std::string>> start_warnings;

 private:
  friend void install_attached_run(ServerEntry& entry, std::shared_ptr<AttachedRun> run);

  // The record is read far more often than it changes, hence the shared
  // lock; every other slot is one value behind its own lock.
  mutable base::SharedMutex config_lock_;
  ServerConfig config_ VARU_GUARDED_BY(config_lock_);
  base::Guarded<std::optional<WorkspaceLink>> link_;

  base::Guarded<std::shared_ptr<AttachedRun>> run_;
  base::Guarded<std::deque<std::shared_ptr<AttachedRun>>> history_;

  base::Guarded<std::optional<StartOptions>> options_;
  base::Guarded<std::optional<PreparingNote>> preparing_;
  base::Guarded<std::deque<ServerStats>> stats_;
  base::Guarded<std::optional<RunFile>> record_;
};

// A new entry: an empty console store, the prepare times read from the
// record folder's `prepare.json`, every other slot empty. Never fails.
std::shared_ptr<ServerEntry> new_registry_entry(std::string id, std::filesystem::path record_folder,
                                                ServerConfig config, std::optional<WorkspaceLink> link = std::nullopt);

// `<dev home>/servers/<id>/server.json`.
std::filesystem::path server_json_path(const std::filesystem::path& dev_home, const std::string& id);

// What the next run of the server starts from: its console store, the number
// after the current run's, and that run's exception keys.
RunSeed next_run_seed(const ServerEntry& entry);

// Makes `run` the server's current run; the one before goes to the history
// (at most 12 kept). Clears the run record slot.
void install_attached_run(ServerEntry& entry, std::shared_ptr<AttachedRun> run);

}  // namespace varu::dev
