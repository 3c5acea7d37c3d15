// The events the dev server manager raises: the four a server run raises
// (state, console lines, exception groups, statistics) and the list of all
// servers' status records. They are values handed to the manager's sink;
// the dev host renders them for its subscribers.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <variant>
#include <vector>

#include "dev/manager/server_info.h"
#include "dev/process/attached_run.h"

namespace varu::dev {

struct ServersChangedEvent {
  std::vector<ServerInfo> servers;
};

// The summaries of the registered workspaces, in the list's order.
struct WorkspacesChangedEvent {
  nlohmann::ordered_json workspaces;
};

// A deploy of a linked project into a server and its summary.
struct DeployEvent {
  std::string server_id;
  std::string project_id;
  std::string trigger;  // "manual" or "watch"
  DeploySummary summary;
};

using DevEvent = std::variant<ServerStateEvent, LogEvent, ExceptionEvent, StatsEvent, ServersChangedEvent,
                              WorkspacesChangedEvent, DeployEvent>;
// Publishing never fails towards the caller.
using DevEventSink = std::function<void(DevEvent)>;

}  // namespace varu::dev
