/*
 * Switches a workspace's tunnel on and off. Switching on checks everything that can be refused
 * first (workspace, token, state file path), then starts the relay client, registers an entry,
 * publishes its first status and hands the entry to a background loop. Switching off undoes this
 * through stop_share, which the replacement of a failed share and the host's shut-down also use.
 * The share lock serialises these changes, while the entry's status cell carries the state to
 * callers that wait without the lock.
 */
#include "dev/share/share_switch.h"

#include <fmt/format.h>

#include <map>
#include <utility>
#include <vector>

#include "core/async/runtime.h"
#include "core/async/wait.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "dev/manifest/setting_specs.h"
#include "dev/manifest/share_section.h"
#include "dev/share/share_loop.h"
#include "dev/share/share_state_file.h"
#include "dev/share/share_status.h"
#include "relay/client.h"

namespace varu::dev {

namespace {

using core::async::Until;

constexpr std::uint32_t kLoopback = 0x7f000001;

core::async::MutexGuard<std::monostate> take_lock(Shares& shares) {
  // An untimed, uncancelled wait: it ends only with the lock.
  return *shares.lock.lock(Until::forever());
}

// Names the variable and the files it may be set in, joined by commas, as in `.env,
// conf/share.env`; a manifest without env files gets a general phrase instead.
core::CoreError no_token(const std::string& variable, const WorkspaceManifest& manifest) {
  std::string files;
  for (const auto& f : manifest.env_files) files += (files.empty() ? "" : ", ") + f;
  if (files.empty()) files = "an env file (env_files)";
  return core::CoreError::area("dev_share_token",
                               fmt::format("Sharing needs the relay's token: set {} in {}.", variable, files));
}

// The trimmed value of the token's variable, or none when it is missing or blank.
std::optional<std::string> token_of(const std::vector<std::pair<std::string, std::string>>& vars,
                                    const std::string& variable) {
  // Names match exactly, case included. A blank value doesn't end the search, so a later pair of
  // the same name can still supply the token.
  for (const auto& [key, value] : vars) {
    if (key != variable) continue;
    const auto trimmed = core::trim_unicode(value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::string share_start_time() {
  return core::rfc3339_from_unix_ms(core::unix_ms_at(core::async::Clock::current().wall()));
}

}  // namespace

// The token is taken as given, since token_of has trimmed it already; the timings keep their
// defaults until share_workspace sets them.
relay::RelayConfig relay_config_from_spec(const ShareSpec& spec, const std::string& token) {
  relay::RelayConfig c;
  c.relay = std::string(core::trim_unicode(spec.relay));
  c.token = token;
  if (spec.fingerprint) {
    const auto pin = core::trim_unicode(*spec.fingerprint);
    // A blank fingerprint counts as none: "   " leaves the field unset, " ab:cd " pins "ab:cd".
    if (!pin.empty()) c.fingerprint = std::string(pin);
  }
  c.minecraft = relay::SocketAddress::v4_of(kLoopback, spec.minecraft.value_or(kDefaultMinecraftPort));
  for (const auto& [name, port] : spec.udp) c.udp.emplace(name, relay::SocketAddress::v4_of(kLoopback, port));
  for (const auto& [name, port] : spec.http) c.http.emplace(name, relay::SocketAddress::v4_of(kLoopback, port));
  return c;
}

core::Result<ShareStatus> share_workspace(const std::shared_ptr<Shares>& shares,
                                          const std::shared_ptr<DevManager>& manager,
                                          const std::optional<std::string>& workspace, std::chrono::seconds wait) {
  // Held from the lookup to the registration, so two calls can't both find no share and start one
  // each. An early return releases it too.
  auto lock = take_lock(*shares);
  const auto chosen = VARU_TRY(pick_share_workspace(*manager, workspace));
  ShareEntryHandle entry = shares->find(chosen->id);
  if (entry && entry->status.get().state != ShareState::Failed) {
    lock.unlock();
  } else {
    // The failed entry still has its loop, relay handle and registry place; they are cleared
    // before a successor takes the same id.
    if (entry) stop_share(*shares, *manager, *entry);
    const ShareSpec spec = *chosen->manifest.share;
    const std::string variable = share_token_env_name(spec);
    std::map<std::string, std::string> kept;
    {
      const DevSettings settings = dev_settings_snapshot(*manager);
      if (const auto it = settings.workspace_settings.find(chosen->id); it != settings.workspace_settings.end())
        kept = it->second;
    }
    const auto vars = workspace_env_vars(*chosen, kept, true);
    const auto token = token_of(vars, variable);
    // This and the path check below come before the relay is started and the entry registered, so
    // neither refusal leaves a new share to undo.
    if (!token) return core::fail(no_token(variable, chosen->manifest));
    std::optional<std::filesystem::path> state_file;
    if (spec.state_file) state_file = VARU_TRY(core::checked_relative_path(chosen->folder, *spec.state_file));
    const std::string started_at = share_start_time();

    relay::RelayConfig config = relay_config_from_spec(spec, *token);
    config.timings = shares->limits.relay;
    // Gives a handle, not a result: a bad relay address shows up later as a failed state, not as
    // an error of this call.
    relay::RelayHandle relay = relay::relay_start(std::move(config));
    // Taken now because the handle is moved into the entry below.
    relay::StateReceiver watcher = relay.state();
    ShareStatus first = new_share_status(chosen->id, spec, ShareState::Connecting);
    first.started_at = started_at;

    entry = std::make_shared<ShareEntry>(chosen->id, spec, started_at, state_file, first);
    entry->relay.set(std::move(relay));
    // The old handle is carried out of the callback, so an entry it may be the last owner of isn't
    // destroyed inside it.
    ShareEntryHandle replaced = shares->registry.with(
        [&](auto& map) { return std::exchange(map[chosen->id], entry); });
    replaced.reset();
    log_share(core::log::Level::Info, fmt::format("sharing through {}", first.relay), chosen->id);
    manager->publish(ShareEvent{first});
    // Spawned after the connecting event, so that event comes before those of the loop, and under
    // the lock, so a stop can't meet the entry before its loop is set. The captured handles keep
    // the entry, registry and manager alive while the loop runs.
    entry->loop.set(core::async::spawn_blocking(
        [shares, manager, entry, watcher = std::move(watcher)]() mutable {
          run_share_loop(shares, manager, entry, std::move(watcher));
        }));
    lock.unlock();
  }
  // With a cap of 1 s, a wait of 600 s becomes 1 s; zero skips the wait. Running out of time is no
  // error: the answer then says connecting. A stop meanwhile sets off, which ends the wait as
  // well.
  const auto limit = std::min(wait, shares->limits.wait_cap);
  if (limit > std::chrono::seconds(0)) {
    auto rx = entry->status.watch();
    (void)rx.wait_for([](const ShareStatus& s) { return s.state != ShareState::Connecting; }, Until::timeout(limit));
  }
  return entry->status.get();
}

// The caller must own a handle to the entry, because the registry's own is dropped on the way.
void stop_share(Shares& shares, const DevManager& manager, ShareEntry& entry) {
  entry.stop.cancel();
  // The loop is joined first: once it has ended, it can't write the status or the state file again
  // after the steps below. The exchange leaves an empty handle, so a repeated stop has nothing to
  // join.
  if (auto loop = entry.loop.exchange({}); loop.valid()) (void)loop.join(Until::forever());
  if (auto relay = entry.relay.exchange(std::nullopt)) {
    auto stopping = core::async::spawn_blocking([h = std::move(*relay)]() mutable { std::move(h).stop(); });
    // The second check spares the warning when the stop finishes just after the timed wait gave
    // up.
    if (!stopping.join(Until::timeout(shares.limits.relay_stop)) && !stopping.is_finished())
      log_share(core::log::Level::Warn, "the relay didn't answer the stop in time", entry.workspace);
  }
  write_share_state_file(entry, std::nullopt);
  remove_share_entry(shares, entry);
  ShareStatus off = new_share_status(entry.workspace, entry.spec, ShareState::Off);
  entry.status.replace(off);
  log_share(core::log::Level::Info, "share off", entry.workspace);
  manager.publish(ShareEvent{std::move(off)});
}

core::Result<ShareStatus> unshare_workspace(Shares& shares, const DevManager& manager,
                                            const std::optional<std::string>& workspace) {
  auto lock = take_lock(shares);
  const auto live = shares.entries();
  std::optional<std::string> id;
  // A live share is matched by its own id before the manifests are asked, so it can be switched
  // off even after its workspace left the registry.
  for (const auto& e : live)
    if (workspace && e->workspace == *workspace) id = e->workspace;
  if (!workspace && live.size() == 1) id = live.front()->workspace;
  if (!id) id = VARU_TRY(pick_share_workspace(manager, workspace))->id;
  if (const auto entry = shares.find(*id)) {
    stop_share(shares, manager, *entry);
    return entry->status.get();
  }
  const auto chosen = VARU_TRY(pick_share_workspace(manager, id));
  return new_share_status(*id, *chosen->manifest.share, ShareState::Off);
}

void stop_all_shares(const std::shared_ptr<Shares>& shares, const std::shared_ptr<DevManager>& manager) {
  auto lock = take_lock(*shares);
  std::vector<core::async::JoinHandle<void>> stops;
  // The tasks don't take the lock; they rely on this function holding it until the joins below are
  // done. Running side by side, their waits for silent relays overlap instead of adding up.
  for (const auto& entry : shares->entries())
    stops.push_back(core::async::spawn_blocking([shares, manager, entry] { stop_share(*shares, *manager, *entry); }));
  for (auto& s : stops) (void)s.join(Until::forever());
}

}  // namespace varu::dev
