/*
 * Keeps the state of one dev server that several tasks share, handing out copies or shared
 * pointers so that callers work on what they got with no lock held. A run passes through here in a
 * fixed order: the seed for the next one is taken from the current run, then the new run is
 * installed and the old one moves to the history.
 */
#include "dev/manager/server_entry.h"

namespace varu::dev {

// `record_folder` has to stay declared before `prepare_times`, which is read from the member
// because the parameter has been moved from by then.
ServerEntry::ServerEntry(std::string id_, std::filesystem::path record_folder_, ServerConfig config,
                         std::optional<WorkspaceLink> link)
    : id(std::move(id_)),
      record_folder(std::move(record_folder_)),
      console(std::make_shared<ConsoleStore>()),
      prepare_times(read_prepare_times(record_folder)),
      config_(std::move(config)),
      link_(std::move(link)) {}

ServerConfig ServerEntry::config() const {
  base::ReaderLock lock(config_lock_);
  return config_;
}

void ServerEntry::set_config(ServerConfig config) {
  base::WriterLock lock(config_lock_);
  config_ = std::move(config);
}

// The change runs under the write lock, so no other writer's update is lost as it could be between
// `config()` and `set_config()`. It must work on the reference it gets and not call back into
// either.
void ServerEntry::update_config(const std::function<void(ServerConfig&)>& change) {
  base::WriterLock lock(config_lock_);
  change(config_);
}

std::optional<WorkspaceLink> ServerEntry::link() const { return link_.get(); }

void ServerEntry::set_link(std::optional<WorkspaceLink> link) { link_.set(std::move(link)); }

std::shared_ptr<AttachedRun> ServerEntry::run() const { return run_.get(); }

std::size_t ServerEntry::clear_past_runs() {
  return history_.with([](auto& history) {
    const std::size_t n = history.size();
    history.clear();
    return n;
  });
}

std::vector<std::shared_ptr<AttachedRun>> ServerEntry::kept_runs() const {
  // The history is copied before the current run is read: an install swaps the old run out first
  // and adds it to the history after, so a run found here isn't listed again as current.
  std::vector<std::shared_ptr<AttachedRun>> out =
      history_.with([](const auto& history) { return std::vector(history.begin(), history.end()); });
  if (auto current = run()) out.push_back(std::move(current));
  return out;
}

std::optional<StartOptions> ServerEntry::last_start_options() const { return options_.get(); }

void ServerEntry::set_last_start_options(StartOptions options) { options_.set(std::move(options)); }

std::optional<PreparingNote> ServerEntry::preparing() const { return preparing_.get(); }

void ServerEntry::set_preparing(std::optional<PreparingNote> note) { preparing_.set(std::move(note)); }

void ServerEntry::clear_stats() {
  stats_.with([](auto& stats) { stats.clear(); });
}

void ServerEntry::add_stats(ServerStats sample) {
  // Room is made before the push: with 600 samples held, the oldest goes and the count stays 600.
  stats_.with([&](auto& stats) {
    while (stats.size() >= kKeptSamples) stats.pop_front();
    stats.push_back(std::move(sample));
  });
}

std::optional<ServerStats> ServerEntry::newest_stats() const {
  return stats_.with([](const auto& stats) -> std::optional<ServerStats> {
    if (stats.empty()) return std::nullopt;
    return stats.back();
  });
}

std::vector<ServerStats> ServerEntry::stats_history() const {
  return stats_.with([](const auto& stats) { return std::vector(stats.begin(), stats.end()); });
}

std::optional<RunFile> ServerEntry::run_record() const { return record_.get(); }

void ServerEntry::set_run_record(std::optional<RunFile> record) { record_.set(std::move(record)); }

std::shared_ptr<ServerEntry> new_registry_entry(std::string id, std::filesystem::path record_folder,
                                                ServerConfig config, std::optional<WorkspaceLink> link) {
  return std::make_shared<ServerEntry>(std::move(id), std::move(record_folder), std::move(config), std::move(link));
}

std::filesystem::path server_json_path(const std::filesystem::path& dev_home, const std::string& id) {
  return dev_home / "servers" / id / "server.json";
}

RunSeed next_run_seed(const ServerEntry& entry) {
  RunSeed seed{.store = entry.console};
  // After run 4 the seed says 5; with no current run, the seed's defaults stand.
  if (auto current = entry.run()) {
    seed.run_number = current->run_number + 1;
    seed.known_keys = current->exception_keys();
  }
  return seed;
}

void install_attached_run(ServerEntry& entry, std::shared_ptr<AttachedRun> run) {
  entry.set_run_record(std::nullopt);
  // The swap is one step, so two installs at once each get a different predecessor to file.
  std::shared_ptr<AttachedRun> previous = entry.run_.exchange(std::move(run));
  if (!previous) return;
  entry.history_.with([&](auto& history) {
    // A thirteenth earlier run pushes out the oldest, so `kept_runs` gives at most 13 with the
    // current one.
    history.push_back(std::move(previous));
    while (history.size() > ServerEntry::kKeptRuns) history.pop_front();
  });
}

}  // namespace varu::dev
