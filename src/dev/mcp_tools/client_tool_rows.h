// The bench tools that reach a Steward MCP and start and stop test clients:
// `dev_server_call` calls or lists a server's Steward tools,
// `dev_client_spawn` starts test clients owned by the calling session's
// agent, `dev_client_stop` stops one client or all of the agent's, and
// `dev_client_tools` lists a client's (or any target's) Steward tools.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <span>

#include "dev/mcp_tools/bench_params.h"
#include "dev/mcp_tools/tool_runner.h"
#include "dev/spawn/spawn_records.h"

namespace varu::dev {

std::span<const ToolRow> client_tool_rows();

// The spawn a `dev_client_spawn` asks for, `owner` its clients' owner;
// numbers too big for the request's fields lowered to them.
SpawnRequest spawn_request_from(const ToolArgsOf<bench_params::kClientSpawnParams>& args,
                                std::optional<std::string> owner);

// {clients, failed, whitelisted, template, templateMs, cdsWarm, ms}, each
// client as its summary.
nlohmann::ordered_json spawn_run_json(const SpawnOutcome& outcome);

// A Steward tool's answer as the agent reads it: the texts of its content
// joined by line breaks (`steward_tool_error` with them as detail when it
// reported an error), else the whole value printed.
core::Result<std::string> steward_answer_text(const nlohmann::ordered_json& answer);

}  // namespace varu::dev
