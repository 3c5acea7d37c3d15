#include "dev/manager/dev_manager.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <system_error>

#include "core/command_error.h"
#include "core/log.h"
#include "dev/manager/workspace_sources.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "varu_dev::manager";
}  // namespace

DevManager::DevManager(fs::path dev_home, DevSettings settings, std::optional<SettingsFileTime> seen)
    : dev_home_(std::move(dev_home)),
      settings_seen_(seen),
      settings_(std::move(settings)),
      loader_(std::make_shared<BuiltinWorkspaceLoader>()),
      deployer_(std::make_shared<BuiltinProjectDeployer>()) {
  // The test clients' changes go out as bench events.
  test_clients_.set_listeners({
      .state =
          [this](const TestClient& client, ClientState state) {
            const ClientInfo info = client.info();
            ClientStateEvent event{.client_id = info.id, .state = state};
            if (state != ClientState::Stopped && state != ClientState::Crashed) event.pid = info.pid;
            if (state == ClientState::InGame) event.launch_ms = info.launch_ms;
            event.error = info.error;
            publish(std::move(event));
          },
      .changed = [this](std::vector<ClientInfo> clients) { publish(ClientsChangedEvent{std::move(clients)}); },
  });
}

core::Result<std::unique_ptr<DevManager>> DevManager::open(fs::path dev_home) {
  const fs::path servers = dev_home / "servers";
  std::error_code ec;
  fs::create_directories(servers, ec);
  if (ec) return core::fail(core::CoreError::io(servers, ec));
  auto seen = dev_settings_modified_time(dev_home);
  auto settings = VARU_TRY(load_dev_settings(dev_home));
  return std::unique_ptr<DevManager>(new DevManager(std::move(dev_home), std::move(settings), seen));
}

DevSettings dev_settings_snapshot(const DevManager& manager) {
  std::shared_lock lock(manager.settings_lock_);
  return manager.settings_;
}

void reload_dev_settings(DevManager& manager) {
  auto now = dev_settings_modified_time(manager.dev_home_);
  std::lock_guard time_lock(manager.settings_time_lock_);
  if (now == manager.settings_seen_) return;
  auto loaded = load_dev_settings(manager.dev_home_);
  if (loaded) {
    std::unique_lock lock(manager.settings_lock_);
    manager.settings_ = std::move(*loaded);
    manager.settings_damaged_ = false;
  } else {
    core::log::warn(kTarget, "dev.json is unreadable: {}", core::error_detail(loaded.error()).value_or(""));
    manager.settings_damaged_ = true;
  }
  manager.settings_seen_ = now;
}

core::Result<DevSettings> update_dev_settings(DevManager& manager, const core::json::Value& patch) {
  reload_dev_settings(manager);
  DevSettings next = dev_settings_snapshot(manager);
  VARU_TRY_VOID(apply_dev_settings_patch(next, patch));
  {
    // The damaged file is copied once, before the write that replaces it.
    std::lock_guard time_lock(manager.settings_time_lock_);
    if (manager.settings_damaged_) {
      VARU_TRY_VOID(keep_damaged_dev_settings(manager.dev_home_));
      manager.settings_damaged_ = false;
    }
  }
  VARU_TRY_VOID(write_dev_settings(next, manager.dev_home_));
  {
    std::unique_lock lock(manager.settings_lock_);
    manager.settings_ = next;
  }
  {
    std::lock_guard time_lock(manager.settings_time_lock_);
    manager.settings_seen_ = dev_settings_modified_time(manager.dev_home_);
  }
  return next;
}

void DevManager::set_event_sink(DevEventSink sink) {
  auto shared = sink ? std::make_shared<const DevEventSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(sink_lock_);
  sink_ = std::move(shared);
}

void DevManager::publish(DevEvent event) const {
  std::shared_ptr<const DevEventSink> sink;
  {
    std::lock_guard lock(sink_lock_);
    sink = sink_;
  }
  if (sink) (*sink)(std::move(event));
}

void DevManager::set_net(std::shared_ptr<const DevNet> net) {
  std::unique_lock lock(net_lock_);
  net_ = std::move(net);
}

std::shared_ptr<const DevNet> DevManager::net() const {
  std::shared_lock lock(net_lock_);
  return net_;
}

void DevManager::set_op_name_source(OpNameSource source) {
  std::unique_lock lock(op_names_lock_);
  op_name_source_ = std::move(source);
}

DevManager::OpNameSource DevManager::op_name_source() const {
  std::shared_lock lock(op_names_lock_);
  return op_name_source_;
}

void DevManager::set_java_service(JavaForMajor service) {
  std::unique_lock lock(java_lock_);
  java_service_ = std::move(service);
}

DevManager::JavaForMajor DevManager::java_service() const {
  std::shared_lock lock(java_lock_);
  return java_service_;
}

DevManager::~DevManager() {
  std::unique_lock lock(held_lock_);
  held_changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_ == 0; });
}

std::shared_ptr<void> DevManager::hold() {
  {
    std::lock_guard lock(held_lock_);
    ++held_;
  }
  return std::shared_ptr<void>(this, [](DevManager* m) {
    std::lock_guard lock(m->held_lock_);
    --m->held_;
    m->held_changed_.notify_all();
  });
}

void DevManager::register_server(std::shared_ptr<ServerEntry> entry) {
  std::unique_lock lock(registry_lock_);
  const std::string id = entry->id;
  servers_[id] = std::move(entry);
}

std::shared_ptr<ServerEntry> DevManager::registered(std::string_view id) const {
  std::shared_lock lock(registry_lock_);
  auto it = servers_.find(id);
  return it == servers_.end() ? nullptr : it->second;
}

bool DevManager::remove_vanished(const std::set<std::string>& on_disk) {
  std::unique_lock lock(registry_lock_);
  bool removed = false;
  for (auto it = servers_.begin(); it != servers_.end();) {
    const auto& entry = it->second;
    auto run = entry->run();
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
  std::unique_lock lock(registry_lock_);
  bool removed = false;
  for (auto it = servers_.begin(); it != servers_.end();) {
    const auto& entry = it->second;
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

std::shared_ptr<WorkspaceLoader> DevManager::workspace_loader() const {
  std::lock_guard lock(loader_lock_);
  return loader_;
}

void DevManager::set_workspace_loader(std::shared_ptr<WorkspaceLoader> loader) {
  std::lock_guard lock(loader_lock_);
  loader_ = std::move(loader);
}

std::shared_ptr<ProjectDeployer> DevManager::project_deployer() const {
  std::lock_guard lock(loader_lock_);
  return deployer_;
}

void DevManager::set_project_deployer(std::shared_ptr<ProjectDeployer> deployer) {
  std::lock_guard lock(loader_lock_);
  deployer_ = std::move(deployer);
}

core::Result<DeploySummary> BuiltinProjectDeployer::deploy(DevManager&, const std::shared_ptr<ServerEntry>&,
                                                           const Project&, const DeployOptions&) {
  return core::fail(core::CoreError::area("dev_deploy_unavailable", "Deploying isn't available in this build yet."));
}

std::vector<WorkspaceEntry> DevManager::workspaces() const {
  std::shared_lock lock(workspaces_lock_);
  return workspaces_;
}

namespace {

bool same_manifest(const WorkspaceEntry& a, const WorkspaceEntry& b) {
  const auto* ea = std::get_if<std::string>(&a.manifest);
  const auto* eb = std::get_if<std::string>(&b.manifest);
  if (ea || eb) return ea && eb && *ea == *eb;
  const auto& ma = std::get<std::shared_ptr<const WorkspaceManifest>>(a.manifest);
  const auto& mb = std::get<std::shared_ptr<const WorkspaceManifest>>(b.manifest);
  return ma == mb || (ma && mb && *ma == *mb);
}

bool same_entry(const WorkspaceEntry& a, const WorkspaceEntry& b) {
  return a.root == b.root && a.servers == b.servers && a.groups == b.groups && same_manifest(a, b) &&
         a.param_values == b.param_values;
}

}  // namespace

bool DevManager::replace_workspaces(std::vector<WorkspaceEntry> list) {
  std::unique_lock lock(workspaces_lock_);
  const bool changed = !std::equal(list.begin(), list.end(), workspaces_.begin(), workspaces_.end(), same_entry);
  workspaces_ = std::move(list);
  return changed;
}

void DevManager::remove_server(const std::string& id) {
  std::unique_lock lock(registry_lock_);
  servers_.erase(id);
}

core::Result<DevSettings> update_dev_settings(DevManager& manager, const nlohmann::ordered_json& patch) {
  core::json::Document doc = core::json::Document::from_json(patch);
  return update_dev_settings(manager, doc.root());
}

}  // namespace varu::dev
