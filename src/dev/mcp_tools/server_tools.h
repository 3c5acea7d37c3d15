// The bench tools that create, start, stop, restart, take over and delete
// one dev server. Each reads its arguments in a fixed order (the first
// failing read ends the call), leaves the work to the server operations and
// shapes their answer; `dev_server_create` also holds the creation back
// until the user accepted Minecraft's EULA (a Velocity proxy alone needs
// none).
#pragma once

#include <span>

#include "core/error.h"

#include "dev/mcp_tools/bench_params.h"
#include "dev/mcp_tools/tool_runner.h"

namespace varu::dev {

struct CreateSpec;    // dev/create/create_server.h
struct StartOptions;  // dev/manager/server_entry.h

// `dev_server_create`, `dev_server_start`, `dev_server_stop`,
// `dev_server_restart`, `dev_server_takeover`, `dev_server_delete` and
// `dev_server_use_folder`.
std::span<const ToolRow> server_lifecycle_rows();

// The creation `dev_server_create`'s arguments ask for: `template` (the
// playground when absent) and `kind` checked before `name`.
core::Result<CreateSpec> read_create_spec(const ToolArgsOf<bench_params::kServerCreateParams>& args);

// The start `dev_server_start`'s arguments ask for: waiting, with the
// network and without a rebuild unless told otherwise.
StartOptions read_start_options(const ToolArgsOf<bench_params::kServerStartParams>& args);

}  // namespace varu::dev
