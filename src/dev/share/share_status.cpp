/*
 * Builds the share records that the host reports and turns them into JSON. A record is copied from
 * a live entry's status cell when there is one, and otherwise made fresh from the workspace's
 * manifest in state `off`. Live records come first, so a share whose workspace is no longer loaded
 * is still reported. The registry and each cell are read one after another, so a list isn't a
 * snapshot of a single instant.
 */
#include "dev/share/share_status.h"

#include <fmt/format.h>

#include <map>
#include <variant>

#include "core/json/writer.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace {

bool shareable(const WorkspaceHandle& w) { return w->manifest.share.has_value(); }

core::CoreError no_relay(const std::optional<std::string>& workspace) {
  if (workspace)
    return core::CoreError::area(
        "dev_share_unavailable",
        fmt::format("The workspace {} declares no relay: share: in its varu-dev.yml.", *workspace));
  return core::CoreError::area("dev_share_unavailable", "No workspace declares a relay: share: in its varu-dev.yml.");
}

}  // namespace

std::vector<WorkspaceHandle> loaded_workspaces(const DevManager& manager) {
  std::vector<WorkspaceHandle> out;
  // The handles are copied out so that callers can work on them after the scan has ended; an entry
  // that holds no workspace handle is skipped.
  manager.scan_workspaces([&](const std::vector<WorkspaceEntry>& list) {
    for (const auto& entry : list)
      if (const auto* w = std::get_if<WorkspaceHandle>(&entry.manifest)) out.push_back(*w);
  });
  return out;
}

core::Result<WorkspaceHandle> pick_share_workspace(const DevManager& manager,
                                                   const std::optional<std::string>& workspace) {
  if (workspace) {
    // An unknown id returns here with the error of `find_workspace`, so the relay refusal below is
    // only for workspaces that exist.
    auto found = VARU_TRY(find_workspace(manager, *workspace));
    if (!shareable(found)) return core::fail(no_relay(workspace));
    return found;
  }
  std::vector<WorkspaceHandle> candidates;
  // The range-for keeps the returned list alive for the whole loop, so handles can be moved out of
  // it.
  for (auto& w : loaded_workspaces(manager))
    if (shareable(w)) candidates.push_back(std::move(w));
  if (candidates.empty()) return core::fail(no_relay(std::nullopt));
  if (candidates.size() == 1) return candidates.front();
  std::string ids;
  // The first id gets no separator: `zeta` and `alpha` give `zeta, alpha`.
  for (const auto& w : candidates) ids += (ids.empty() ? "" : ", ") + w->id;
  return core::fail(core::CoreError::invalid_input(fmt::format("Several workspaces can be shared: say which ({}).", ids)));
}

ShareStatus new_share_status(const std::string& workspace, const ShareSpec& spec, ShareState state) {
  ShareStatus s;
  s.workspace = workspace;
  s.state = state;
  // Blanks around the manifest's value are dropped, so `'  relay.example:4433 '` is shown as
  // `relay.example:4433`.
  s.relay = std::string(core::trim_unicode(spec.relay));
  for (const auto& link : spec.links) s.links.push_back(ShareLink{link.label, link.prefix, std::nullopt});
  s.state_file = spec.state_file;
  return s;
}

// With prefix `map`, code `c`, domain `d` and port 25570 a link becomes `map-c.d:25570`; with port
// 25565 it is `map-c.d`. Addresses are built from the prefix each time, so a later answer with
// another code replaces them cleanly. State, error and counts stay as they were.
void apply_share_addresses(ShareStatus& status, const relay::RelayShareInfo& info) {
  const bool plain = info.minecraft_port == kDefaultMinecraftPort;
  const auto with_port = [&](std::string host) {
    return plain ? host : fmt::format("{}:{}", host, info.minecraft_port);
  };
  status.code = info.code;
  status.address = with_port(info.host);
  for (auto& link : status.links) link.address = with_port(fmt::format("{}-{}.{}", link.prefix, info.code, info.domain));
}

core::Result<std::vector<ShareStatus>> share_status(const Shares& shares, const DevManager& manager,
                                                    const std::optional<std::string>& workspace) {
  // The ordered map gives the list its id order, whatever order the workspaces were loaded in.
  std::map<std::string, ShareStatus> live;
  for (const auto& entry : shares.entries()) {
    ShareStatus s = entry->status.get();
    // The map's pair builds its key before its value, so the id is copied before the status is
    // moved from.
    live.emplace(s.workspace, std::move(s));
  }
  if (workspace) {
    // Must come before the manager is asked: a live share whose workspace is gone would otherwise
    // end in an unknown-workspace error.
    if (auto it = live.find(*workspace); it != live.end()) return std::vector<ShareStatus>{std::move(it->second)};
    const auto w = VARU_TRY(pick_share_workspace(manager, workspace));
    return std::vector<ShareStatus>{new_share_status(*workspace, *w->manifest.share, ShareState::Off)};
  }
  // An id already in the map keeps its live status; the check spares building an `off` record that
  // `emplace` would drop.
  for (const auto& w : loaded_workspaces(manager))
    if (shareable(w) && !live.contains(w->id))
      live.emplace(w->id, new_share_status(w->id, *w->manifest.share, ShareState::Off));
  std::vector<ShareStatus> out;
  out.reserve(live.size());
  for (auto& [id, s] : live) out.push_back(std::move(s));
  return out;
}

// Keys appear in the order they are inserted, so moving a line here changes the output. An absent
// optional leaves no key, while an empty list of links still prints as `[]`.
nlohmann::ordered_json write_share_status(const ShareStatus& s) {
  nlohmann::ordered_json o{{"workspace", s.workspace}, {"state", share_state_name(s.state)}};
  core::json::put(o, "error", s.error, core::json::Absent::Omit);
  o["relay"] = s.relay;
  core::json::put(o, "code", s.code, core::json::Absent::Omit);
  core::json::put(o, "address", s.address, core::json::Absent::Omit);
  auto links = nlohmann::ordered_json::array();
  for (const auto& l : s.links) {
    nlohmann::ordered_json one{{"label", l.label}, {"prefix", l.prefix}};
    core::json::put(one, "address", l.address, core::json::Absent::Omit);
    links.push_back(std::move(one));
  }
  o["links"] = std::move(links);
  o["players"] = s.players;
  o["guests"] = s.guests;
  core::json::put(o, "startedAt", s.started_at, core::json::Absent::Omit);
  core::json::put(o, "stateFile", s.state_file, core::json::Absent::Omit);
  return o;
}

nlohmann::ordered_json write_share_statuses(const std::vector<ShareStatus>& statuses) {
  // Starting from `array()` makes an empty list print as `[]` instead of `null`.
  auto out = nlohmann::ordered_json::array();
  for (const auto& s : statuses) out.push_back(write_share_status(s));
  return out;
}

}  // namespace varu::dev
