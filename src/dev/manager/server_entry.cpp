#include "dev/manager/server_entry.h"

namespace varu::dev {

ServerEntry::ServerEntry(std::string id_, std::filesystem::path record_folder_, ServerConfig config,
                         std::optional<WorkspaceLink> link)
    : id(std::move(id_)),
      record_folder(std::move(record_folder_)),
      console(std::make_shared<ConsoleStore>()),
      prepare_times(read_prepare_times(record_folder)),
      config_(std::move(config)),
      link_(std::move(link)) {}

ServerConfig ServerEntry::config() const {
  std::shared_lock lock(config_lock_);
  return config_;
}

void ServerEntry::set_config(ServerConfig config) {
  std::unique_lock lock(config_lock_);
  config_ = std::move(config);
}

void ServerEntry::update_config(const std::function<void(ServerConfig&)>& change) {
  std::unique_lock lock(config_lock_);
  change(config_);
}

std::optional<WorkspaceLink> ServerEntry::link() const {
  std::shared_lock lock(link_lock_);
  return link_;
}

void ServerEntry::set_link(std::optional<WorkspaceLink> link) {
  std::unique_lock lock(link_lock_);
  link_ = std::move(link);
}

std::shared_ptr<AttachedRun> ServerEntry::run() const {
  std::lock_guard lock(run_lock_);
  return run_;
}

std::vector<std::shared_ptr<AttachedRun>> ServerEntry::kept_runs() const {
  std::vector<std::shared_ptr<AttachedRun>> out;
  {
    std::lock_guard lock(history_lock_);
    out.assign(history_.begin(), history_.end());
  }
  if (auto current = run()) out.push_back(std::move(current));
  return out;
}

std::optional<StartOptions> ServerEntry::last_start_options() const {
  std::lock_guard lock(options_lock_);
  return options_;
}

void ServerEntry::set_last_start_options(StartOptions options) {
  std::lock_guard lock(options_lock_);
  options_ = std::move(options);
}

std::optional<PreparingNote> ServerEntry::preparing() const {
  std::lock_guard lock(preparing_lock_);
  return preparing_;
}

void ServerEntry::set_preparing(std::optional<PreparingNote> note) {
  std::lock_guard lock(preparing_lock_);
  preparing_ = std::move(note);
}

void ServerEntry::clear_stats() {
  std::lock_guard lock(stats_lock_);
  stats_.clear();
}

void ServerEntry::add_stats(ServerStats sample) {
  std::lock_guard lock(stats_lock_);
  while (stats_.size() >= kKeptSamples) stats_.pop_front();
  stats_.push_back(std::move(sample));
}

std::optional<ServerStats> ServerEntry::newest_stats() const {
  std::lock_guard lock(stats_lock_);
  if (stats_.empty()) return std::nullopt;
  return stats_.back();
}

std::vector<ServerStats> ServerEntry::stats_history() const {
  std::lock_guard lock(stats_lock_);
  return {stats_.begin(), stats_.end()};
}

void ServerEntry::add_name(std::string name) {
  std::lock_guard lock(names_lock_);
  names_.insert(std::move(name));
}

std::set<std::string> ServerEntry::names() const {
  std::lock_guard lock(names_lock_);
  return names_;
}

void ServerEntry::clear_names() {
  std::lock_guard lock(names_lock_);
  names_.clear();
}

std::optional<RunFile> ServerEntry::run_record() const {
  std::lock_guard lock(record_lock_);
  return record_;
}

void ServerEntry::set_run_record(std::optional<RunFile> record) {
  std::lock_guard lock(record_lock_);
  record_ = std::move(record);
}

std::shared_ptr<ServerEntry> new_registry_entry(std::string id, std::filesystem::path record_folder,
                                                ServerConfig config, std::optional<WorkspaceLink> link) {
  return std::make_shared<ServerEntry>(std::move(id), std::move(record_folder), std::move(config), std::move(link));
}

std::filesystem::path server_json_path(const std::filesystem::path& dev_home, const std::string& id) {
  return dev_home / "servers" / id / "server.json";
}

RunSeed next_run_seed(const ServerEntry& entry) {
  RunSeed seed{.store = entry.console};
  if (auto current = entry.run()) {
    seed.run_number = current->run_number + 1;
    seed.known_keys = current->exception_keys();
  }
  return seed;
}

void install_attached_run(ServerEntry& entry, std::shared_ptr<AttachedRun> run) {
  entry.set_run_record(std::nullopt);
  std::shared_ptr<AttachedRun> previous;
  {
    std::lock_guard lock(entry.run_lock_);
    previous = std::exchange(entry.run_, std::move(run));
  }
  if (!previous) return;
  std::lock_guard lock(entry.history_lock_);
  entry.history_.push_back(std::move(previous));
  while (entry.history_.size() > ServerEntry::kKeptRuns) entry.history_.pop_front();
}

}  // namespace varu::dev
