#include "dev/manager/resume.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"

namespace varu::dev {

std::vector<std::string> order_servers_for_start(const DevManager& manager, const std::vector<std::string>& ids) {
  struct Linked {
    std::string registry_id;
    WorkspaceLink link;
  };
  // By workspace and the id within it: two workspaces may each have a
  // server of the same id, and a server requires only its own workspace's.
  using Key = std::pair<std::string, std::string>;
  std::map<Key, Linked> index;
  std::vector<std::string> aside;
  std::vector<std::string> unknown;  // after every registered server
  for (const auto& id : ids) {
    auto entry = find_dev_server(manager, id);
    if (!entry) {
      unknown.push_back(id);
      continue;
    }
    auto link = (*entry)->link();
    if (!link) {
      aside.push_back(id);
      continue;
    }
    index.emplace(Key{link->workspace_id, link->server_id}, Linked{(*entry)->id, *link});
  }
  std::vector<const Linked*> sorted;
  for (const auto& [key, l] : index) sorted.push_back(&l);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Linked* a, const Linked* b) {
    return a->link.order != b->link.order ? a->link.order < b->link.order : a->link.server_id < b->link.server_id;
  });
  std::vector<std::string> out;
  std::set<Key> visited;
  std::function<void(const Linked&)> visit = [&](const Linked& l) {
    if (!visited.insert(Key{l.link.workspace_id, l.link.server_id}).second) return;  // marked first: cycles end
    for (const auto& r : l.link.required) {
      if (auto it = index.find(Key{l.link.workspace_id, r}); it != index.end()) visit(it->second);
    }
    out.push_back(l.registry_id);
  };
  for (const Linked* l : sorted) visit(*l);
  for (const auto* list : {&aside, &unknown}) {
    for (const auto& id : *list)
      if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

ResumeInfo resume_servers(DevManager& manager, const std::optional<std::string>& boot_id) {
  sync_servers(manager, false);
  const RunningSet set = read_running_set(manager.dev_home());
  ResumeInfo info;
  std::vector<std::string> to_start;
  for (const auto& id : set.servers) {
    auto entry = find_dev_server(manager, id);
    if (!entry) continue;
    const CurrentRun r = current_run(manager, **entry);
    const bool live = std::holds_alternative<CurrentRunning>(r) ||
                      (std::holds_alternative<CurrentAttached>(r) &&
                       !run_status_ended(std::get<CurrentAttached>(r).run->status()));
    (live ? info.running : to_start).push_back(id);
  }
  info.reboot = !to_start.empty() && set.boot_id && (!boot_id || *boot_id != *set.boot_id);
  info.servers = order_servers_for_start(manager, to_start);
  info.saved_at = set.updated_at;
  return info;
}

nlohmann::ordered_json write_resume_info(const ResumeInfo& info) {
  // Its keys in byte order, in answers and in documents alike.
  nlohmann::ordered_json o = {{"reboot", info.reboot}, {"running", info.running}};
  if (info.saved_at) o["savedAt"] = *info.saved_at;
  o["servers"] = info.servers;
  return o;
}

}  // namespace varu::dev
