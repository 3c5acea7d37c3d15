// A bench for the share tests: a dev manager in a temporary dev home whose
// `dev_share` events are kept, workspaces written as folders with their
// `varu-dev.yml` and `.env`, and the share record with short limits.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dev/manager/dev_manager.h"
#include "dev/manifest/manifest_load.h"
#include "dev/share/share_registry.h"
#include "dev/share/share_switch.h"
#include "dev/workspace/workspace_services.h"
#include "relay/relay_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev::testing {

// Limits short enough for tests; the relay's back-off too.
inline ShareLimits short_limits() {
  ShareLimits l;
  l.count_period = std::chrono::milliseconds(50);
  l.relay = relay::testing::short_timings();
  return l;
}

class ShareBench {
  // Before the manager, whose sink fills them.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<ShareStatus> events_;
  std::vector<WorkspaceEntry> entries_;

 public:
  explicit ShareBench(ShareLimits limits = short_limits()) : shares(std::make_shared<Shares>(std::move(limits))) {
    auto m = DevManager::open(dir / "dev", with_workspaces({.events = [this](DevEvent e) {
                                if (auto* s = std::get_if<ShareEvent>(&e)) {
                                  std::lock_guard lock(mutex_);
                                  events_.push_back(s->status);
                                  cv_.notify_all();
                                }
                              }}));
    EXPECT_TRUE(m);
    manager = std::move(*m);
  }
  ~ShareBench() { stop_everything(); }

  // Writes a workspace folder `id` with this `share` section (YAML lines,
  // indented by two) and `env` as its `.env`, and registers it after the
  // others.
  std::filesystem::path add_workspace(const std::string& id, const std::string& share, const std::string& env = "",
                                      const std::string& extra = "env_files: [.env]\n") {
    const std::string text = "id: " + id + "\n" + extra + (share.empty() ? "" : "share:\n" + share);
    dir.write(id + "/varu-dev.yml", text);
    if (!env.empty()) dir.write(id + "/.env", env);
    auto loaded = load_workspace_manifest(dir / id, std::nullopt);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().to_string());
    if (!loaded) return {};
    entries_.push_back(WorkspaceEntry{.root = dir / id,
                                      .servers = {},
                                      .groups = {},
                                      .manifest = std::make_shared<const LoadedWorkspace>(std::move(*loaded)),
                                      .param_values = {}});
    manager->replace_workspaces(entries_);
    return dir / id;
  }
  // Registers the bench's workspaces again (a sync from the dev settings,
  // which don't list them, takes them out).
  void register_again() { manager->replace_workspaces(entries_); }
  // Takes every workspace out of the registry (live shares stay).
  void forget_workspaces() {
    entries_.clear();
    manager->replace_workspaces({});
  }

  std::vector<ShareStatus> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The states of the events so far, as words.
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.emplace_back(share_state_name(e.state));
    return out;
  }
  // Waits for the `n`th event (1-based); gives it.
  std::optional<ShareStatus> await_event(std::size_t n,
                                         std::chrono::milliseconds bound = varu::testing::timeouts::process()) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, bound, [&] { return events_.size() >= n; })) return std::nullopt;
    return events_[n - 1];
  }
  // Waits for an event that `pred` accepts after the first `after` events.
  template <class Pred>
  std::optional<ShareStatus> await_match(Pred pred, std::size_t after = 0,
                                         std::chrono::milliseconds bound = varu::testing::timeouts::process()) {
    std::unique_lock lock(mutex_);
    std::optional<ShareStatus> found;
    cv_.wait_for(lock, bound, [&] {
      for (std::size_t i = after; i < events_.size(); ++i)
        if (pred(events_[i])) {
          found = events_[i];
          return true;
        }
      return false;
    });
    return found;
  }
  // Waits for an event of this state after the first `after` events.
  std::optional<ShareStatus> await_state(ShareState state, std::size_t after = 0,
                                         std::chrono::milliseconds bound = varu::testing::timeouts::process()) {
    return await_match([state](const ShareStatus& s) { return s.state == state; }, after, bound);
  }

  // The host's shut-down of shares.
  void stop_everything() { stop_all_shares(shares, manager); }

  varu::testing::TempDir dir;
  std::shared_ptr<Shares> shares;
  std::shared_ptr<DevManager> manager;
};

}  // namespace varu::dev::testing
