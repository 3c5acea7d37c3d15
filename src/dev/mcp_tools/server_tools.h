// The bench tools that create, start, stop, restart, take over and delete
// one dev server. Each reads its arguments in a fixed order (the first
// failing read ends the call), leaves the work to the server operations and
// shapes their answer; `dev_server_create` also holds the creation back
// until the user accepted Minecraft's EULA (a Velocity proxy alone needs
// none).
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "dev/create/create_server.h"
#include "dev/manager/server_entry.h"
#include "dev/mcp_tools/bench_params.h"
#include "dev/mcp_tools/server_documents.h"
#include "dev/mcp_tools/tool_runner.h"

namespace varu::dev {

// `dev_server_create`, `dev_server_start`, `dev_server_stop`,
// `dev_server_restart`, `dev_server_takeover` and `dev_server_delete`.
std::span<const ToolRow> server_lifecycle_rows();

// The creation `dev_server_create`'s arguments ask for: `template` (the
// playground when absent) and `kind` checked before `name`. Built for the
// tool's list where that list is (bench_tools.cpp).
template <const auto& Params>
core::Result<CreateSpec> read_create_spec(const ToolArgsOf<Params>& args) {
  CreateSpec spec;
  spec.template_ = ServerTemplate::PluginPlayground;
  if (const auto word = args.template get<"template">()) {
    const auto parsed = parse_template(*word);
    if (!parsed) return core::fail(core::CoreError::invalid_input(fmt::format("Unknown template \"{}\".", *word)));
    spec.template_ = *parsed;
  }
  if (const auto word = args.template get<"kind">()) {
    const auto parsed = parse_server_kind(*word);
    if (!parsed) return core::fail(core::CoreError::invalid_input(fmt::format("Unknown kind \"{}\".", *word)));
    spec.kind = *parsed;
  }
  spec.name = VARU_TRY(args.template get<"name">());
  spec.version = args.template get<"version">();
  if (const auto mb = args.template get<"memory_mb">())
    spec.memory_mb = static_cast<std::uint32_t>(std::min<std::uint64_t>(*mb, std::numeric_limits<std::uint32_t>::max()));
  spec.plugins = args.template get<"plugins">().value_or(std::vector<std::string>{});
  spec.ops = args.template get<"ops">().value_or(std::vector<std::string>{});
  spec.steward = args.template get<"steward">();
  return spec;
}
extern template core::Result<CreateSpec> read_create_spec(const ToolArgsOf<bench_params::kServerCreateParams>& args);

// The start `dev_server_start`'s arguments ask for: waiting, with the
// network and without a rebuild unless told otherwise.
StartOptions read_start_options(const ToolArgsOf<bench_params::kServerStartParams>& args);

}  // namespace varu::dev
