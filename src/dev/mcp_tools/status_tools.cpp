/*
 * Builds the status document by asking the manager for servers, test clients, workspaces and
 * resume data, and the context for its shares, then shaping each part as JSON. A part that can't
 * be had is shown as null or an empty list, so one failed lookup doesn't cost the reader the rest.
 * Members are written in a fixed order into ordered_json, which keeps insertion order, and the
 * tests compare dumped text, so moving a line changes the output. `server_json` and
 * `first_sentence` stand on their own and need no manager.
 */
#include "dev/mcp_tools/status_tools.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/util/utf8.h"
#include "dev/clients/headless_clients.h"
#include "dev/manager/resume.h"
#include "dev/manager/server_info.h"
#include "dev/manager/server_status.h"
#include "dev/mcp_tools/mcp_context.h"
#include "dev/mcp_tools/tool_runner.h"
#include "dev/records/server_config.h"
#include "dev/share/share_status.h"
#include "dev/workspace/settings_listing.h"
#include "dev/workspace/workspace_merge.h"

namespace varu::dev {

using nlohmann::ordered_json;

namespace {

// A missing key and a key that holds null look the same to the caller. On a value that isn't an
// object `find` gives `end()`, so that yields null too.
ordered_json or_null(const ordered_json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() ? *it : ordered_json(nullptr);
}

// A figure that isn't finite counts as absent.
std::optional<double> finite(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? v : std::nullopt;
}

// A figure of the live statistics, none without them.
template <class T>
std::optional<T> figure(const std::optional<ServerStats>& stats, std::optional<T> ServerStats::* member) {
  // Flattens two ways of being absent, no statistics at all and statistics without this figure,
  // into one empty optional.
  return stats ? (*stats).*member : std::nullopt;
}

// Starts as an array, so a server without projects shows `[]` and not null.
ordered_json project_ids(const std::vector<Project>& projects) {
  ordered_json ids = ordered_json::array();
  for (const Project& p : projects) ids.push_back(p.id);
  return ids;
}

// Each element of `list` with only `keys`, null for those it lacks.
ordered_json pick(const ordered_json& list, std::initializer_list<std::pair<const char*, const char*>> keys) {
  ordered_json out = ordered_json::array();
  for (const auto& item : list) {
    ordered_json one = ordered_json::object();
    // Each pair is {name in the output, name in the source}: `{"server", "perServer"}` copies the
    // source's `perServer` to `server`. The order of the pairs is the order of the output.
    for (const auto& [to, from] : keys) one[to] = or_null(item, from);
    out.push_back(std::move(one));
  }
  return out;
}

// One workspace as `dev_status` shows it, from the bench's summary of it.
ordered_json workspace_json(DevManager& manager, const ordered_json& summary) {
  ordered_json out = ordered_json::object();
  // The defaults of `value` stand in for a missing key only; a key that is present has to hold a
  // fitting type, or nlohmann throws. Members that may be null go through `or_null` instead.
  out["id"] = summary.value("id", "");
  out["root"] = summary.value("root", "");
  out["groups"] = summary.value("groups", ordered_json::array());
  out["actions"] = pick(summary.value("actions", ordered_json::array()), {{"name", "name"},
                                                                         {"params", "params"},
                                                                         {"server", "perServer"},
                                                                         {"stopped", "stopped"},
                                                                         {"run", "run"},
                                                                         {"description", "description"}});
  out["params"] = pick(summary.value("params", ordered_json::array()),
                       {{"name", "name"}, {"values", "values"}, {"description", "description"}});
  out["profiles"] = pick(summary.value("profiles", ordered_json::array()),
                         {{"name", "name"}, {"servers", "servers"}, {"description", "description"}});
  out["rebuild"] = or_null(summary, "rebuild");
  out["setup"] = or_null(summary, "setup");
  // The count comes from the summary, while the pending keys need a separate lookup that may wait.
  // With a count of 0 that lookup is skipped.
  const std::uint64_t settings = summary.value("settings", std::uint64_t{0});
  out["settings"] = settings;
  ordered_json pending = ordered_json::array();
  if (settings > 0) {
    // A failed listing only leaves the list empty.
    if (auto listing = workspace_settings_listing(manager, summary.value("id", "")))
      for (const auto& key : listing->pending) pending.push_back(key);
  }
  out["settingsPending"] = std::move(pending);
  out["shareRelay"] = or_null(summary, "shareRelay");
  out["error"] = or_null(summary, "error");
  return out;
}

// Every live share and an `off` record for every other shareable
// workspace; the document never fails, so a failed listing gives none.
ordered_json shares_json(const McpContext& context) {
  // A context without shares gives an empty list, even when workspaces could be shared.
  if (!context.shares) return ordered_json::array();
  auto statuses = share_status(*context.shares, *context.manager, std::nullopt);
  if (!statuses) return ordered_json::array();
  return write_share_statuses(*statuses);
}

}  // namespace

ordered_json server_json(const ServerInfo& s) {
  namespace rows = core::json::rows;
  // Fields given this marker are written as null when absent, so the members are the same for a
  // stopped server and a running one.
  constexpr auto null = core::json::Absent::Null;
  // Folds the link into one label, such as "Net (Backend)" for a link named Net with the backend
  // role.
  const std::optional<std::string> network =
      s.network ? std::optional(fmt::format("{} ({})", s.network->name,
                                            s.network->role == NetworkRole::Proxy ? "Proxy" : "Backend"))
                : std::nullopt;
  const std::optional<std::uint64_t> rss_mb = figure(s.stats, &ServerStats::rss_mb);
  // The three floating-point figures pass through `finite`; `rss_mb` and `players` are integers
  // and can't be NaN or infinite.
  const std::optional<double> cpu = finite(figure(s.stats, &ServerStats::cpu));
  const std::optional<double> tps = finite(figure(s.stats, &ServerStats::tps));
  const std::optional<double> mspt = finite(figure(s.stats, &ServerStats::mspt));
  const std::optional<std::uint32_t> players = figure(s.stats, &ServerStats::players);
  return core::json::WriteFields{
      rows::field("id", s.id),
      rows::field("name", s.name),
      rows::written_by("kind", s.kind, server_kind_name),
      rows::field("version", s.version),
      rows::written_by("state", s.state, server_state_name),
      rows::field("address", s.address),
      rows::written_by("ports", s.ports, ports_json),
      rows::field("attached", s.attached),
      rows::field("outside", s.outside),
      rows::field("workspace", s.workspace, null),
      rows::field("group", s.group, null),
      rows::field("steward", s.steward),
      rows::field("pid", s.pid, null),
      rows::field("startupMs", s.startup_ms, null),
      rows::field("network", network, null),
      rows::field("rssMb", rss_mb, null),
      rows::field("cpu", cpu, null),
      rows::field("tps", tps, null),
      rows::field("msptMs", mspt, null),
      rows::field("players", players, null),
      rows::field("exceptions", s.exceptions),
      rows::written_by("projects", s.projects, project_ids),
  }
      .write();
}

core::Result<ordered_json> dev_status_document(const McpContext& context) {
  DevManager& manager = *context.manager;
  // The servers are read once, here, and the other parts later, some after a wait. The document is
  // therefore no single moment of the bench: a server may have changed state by the time the
  // resume data is read.
  const BenchStatus bench = bench_status(manager);
  // Comes before `list()` is called on the same test clients further down.
  load_test_clients(manager.test_clients());
  ordered_json servers = ordered_json::array();
  for (const ServerInfo& s : bench.servers) servers.push_back(server_json(s));
  ordered_json workspaces = ordered_json::array();
  // One after the other: each may wait for its settings.
  for (const ordered_json& summary : list_workspaces(manager)) workspaces.push_back(workspace_json(manager, summary));

  ordered_json out = ordered_json::object();
  out["machine"] = write_machine_budget(bench.machine);
  out["servers"] = std::move(servers);
  out["clients"] = client_list_json(manager.test_clients().list());
  out["workspaces"] = std::move(workspaces);
  out["shares"] = shares_json(context);
  out["resume"] = write_resume_info(resume_servers(manager));
  return out;
}

std::string first_sentence(std::string_view description) {
  // Without a ". " `find` gives npos and the whole text is kept. The space is what counts:
  // "Version 1.2 is out" stays whole, while "e.g. this. That" becomes "e.g".
  std::string_view text = description.substr(0, description.find(". "));
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  // The cut counts UTF-8 characters, not bytes, so it can't split one. It comes after the full
  // stops are removed, so a text cut here may still end in one.
  return std::string(core::utf8_first_chars(text, 160));
}

}  // namespace varu::dev
