// What to start again after a restart of the machine or of the dev host:
// the servers `running.json` remembers that exist and are stopped now, in
// start order (servers that others require first, then by their `order`,
// then the launcher-made ones as given), those that run, and whether the
// machine rebooted since. Nothing is started here.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

#include "dev/manager/dev_manager.h"
#include "dev/records/running_set.h"

namespace varu::dev {

// The ids in start order: workspace servers after the ones they require,
// by `order` then id; the other registered ones after them in the order
// given, then the ids no server is registered under; each id once.
std::vector<std::string> order_servers_for_start(const DevManager& manager, const std::vector<std::string>& ids);

struct ResumeInfo {
  std::vector<std::string> servers;  // to start, in start order
  std::vector<std::string> running;  // in the file's order
  bool reboot = false;
  std::optional<std::string> saved_at;
};

// Syncs the registry, then reads `running.json`. `boot_id` is the
// machine's current one.
ResumeInfo resume_servers(DevManager& manager, const std::optional<std::string>& boot_id = current_boot_id());

// The answer's object (keys in byte order, `savedAt` only when known).
nlohmann::ordered_json write_resume_info(const ResumeInfo& info);

}  // namespace varu::dev
