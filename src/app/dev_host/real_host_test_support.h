// For the tests that start the real dev host (the launcher built beside the
// test program): the end of every host they started, whether they pass or
// fail, so that a failed run leaves no host (nor a server of one) running.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dev_host/host_call.h"
#include "app/dev_host/host_client.h"
#include "app/dev_host/host_start.h"
#include "core/ignore.h"
#include "core/util/proc.h"
#include "tests/support/timeouts.h"

namespace varu::testing {

// The processes working in `folder` or below it (a host works in its data
// folder, its servers in their own folders inside it).
inline std::vector<std::uint32_t> processes_working_in(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::weakly_canonical(folder, ec);
  if (ec || base.empty()) return {};
  std::vector<std::uint32_t> out;
  for (const auto& p : varu::core::proc::list_pids()) {
    const auto cwd = varu::core::proc::cwd_of(p.pid);
    if (!cwd) continue;
    const std::string at = cwd->string(), root = base.string();
    if (at == root || at.starts_with(root + "/")) out.push_back(p.pid);
  }
  return out;
}

// Ends the hosts of `dev_folder`: the live host `host.json` names is asked
// to shut down with its servers, and what still works in the data folder
// once it had the launcher's bound to do so (at once when no host
// answered: one still starting, say, or a server left behind) is killed.
inline void stop_real_hosts(const std::filesystem::path& dev_folder) {
  auto deadline = std::chrono::steady_clock::now();
  if (auto host = varu::app::read_host_info(dev_folder)) {
    varu::core::ignore(varu::app::call_host(*host, "dev_host_shutdown", nlohmann::ordered_json{{"stopServers", true}}),
                       "whatever the answer, what still runs is killed below");
    deadline += timeouts::launcher();
  }
  for (const std::uint32_t pid : processes_working_in(varu::app::host_base_folder(dev_folder))) {
    if (varu::core::proc::wait_process_gone(pid, deadline)) continue;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    varu::core::ignore(varu::core::proc::wait_process_gone(pid, std::chrono::steady_clock::now() + timeouts::process()),
                       "killed: nothing more to do");
  }
}

}  // namespace varu::testing
