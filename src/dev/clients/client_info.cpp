/*
 * Describes a client's setup and its status record as lists of rows, from which the JSON is
 * written. The setup's rows are spliced into the record's, so both outputs share one definition of
 * those keys.
 */
#include "dev/clients/client_info.h"

#include <nlohmann/json.hpp>

#include "core/json/record_fields.h"

namespace varu::dev {

namespace json = core::json;
namespace rows = core::json::rows;

// The state is used as an index, so the enumeration and its table of names must keep the same
// order.
std::string_view client_state_name(ClientState state) { return kClientStateNames[static_cast<std::size_t>(state)]; }

std::string_view sandbox_name(Sandbox sandbox) { return kSandboxNames[static_cast<std::size_t>(sandbox)]; }

namespace {

// One template serves both directions: a mutable setup gives rows that can also be read into, a
// const one gives rows for writing only.
template <class Self>
json::FieldsFor<Self> setup_fields(Self& s) {
  return {
      rows::required("target", s.target),
      rows::field("serverId", s.server_id),
      rows::required("minecraft", s.minecraft),
      rows::required("lean", s.lean),
      rows::required("fps", s.fps),
      rows::required("width", s.width),
      rows::required("height", s.height),
      rows::required("heapMb", s.heap_mb),
      rows::field("loadsPacks", s.loads_packs),
  };
}

}  // namespace

json::Fields client_setup_fields(ClientSetup& setup) { return setup_fields(setup); }
json::WriteFields client_setup_fields(const ClientSetup& setup) { return setup_fields(setup); }

namespace {

template <class Self>
json::FieldsFor<Self> client_info_fields(Self& c) {
  json::FieldsFor<Self> f{
      rows::required("id", c.id),
      rows::required("name", c.name),
      rows::variant("state", c.state, kClientStateNames, rows::Need::Required),
  };
  // Rows are written in the order they are added, so the setup's keys land between `state` and
  // `pid`.
  f.then(client_setup_fields(c.setup));
  f.then({
      rows::field("pid", c.pid),
      rows::required("dir", c.dir),
      rows::variant("sandbox", c.sandbox, kSandboxNames, rows::Need::Required),
      rows::required("startedAt", c.started_at),
      rows::field("launchMs", c.launch_ms),
      rows::field("mcpUrl", c.mcp_url),
      rows::written("stats", [&c](json::ordered_json& o) {
        // The lambda holds the record by reference, so the rows must not outlive it.
        if (c.stats) o["stats"] = write_server_stats(*c.stats);
      }),
      rows::field("error", c.error),
      rows::field("owner", c.owner),
  });
  return f;
}

}  // namespace

nlohmann::ordered_json client_info_json(const ClientInfo& c) { return client_info_fields(c).write(); }

}  // namespace varu::dev
