#include "dev/manager/running_actions.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace varu::dev {

RunningActions::Entry::~Entry() {
  list_.list_.with([&](List& l) { l.runs.erase(key_); });
}

RunningActions::Entry RunningActions::add(std::string run_id) {
  core::async::CancelToken token;
  const std::uint64_t key = list_.with([&](List& l) {
    const std::uint64_t k = l.next++;
    l.runs.emplace(k, Run{.id = std::move(run_id), .token = token});
    return k;
  });
  return Entry(*this, key, std::move(token));
}

core::Status RunningActions::cancel(std::string_view run_id) {
  // The tokens fire outside the lock: their waits wake on other threads.
  std::vector<core::async::CancelToken> found;
  list_.with([&](List& l) {
    for (const auto& [key, run] : l.runs)
      if (run.id == run_id) found.push_back(run.token);
  });
  if (found.empty()) {
    return core::fail(core::CoreError::area("dev_action_not_running", fmt::format("No action run {} is going.", run_id)));
  }
  for (const auto& token : found) token.cancel();
  return {};
}

}  // namespace varu::dev
