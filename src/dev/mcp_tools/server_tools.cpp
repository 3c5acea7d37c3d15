/*
 * Holds the functions behind the tools that create dev servers and manage one by name. A row pairs
 * a tool name with its function, which reads typed arguments, calls a server operation on the
 * context's manager and returns either an object or a string of finished text. `VARU_TRY` hands a
 * failure straight to the caller, so the order of the reads decides which error is answered, and
 * no operation starts after a failed read. The readers for create and start arguments need no
 * manager and can be called alone.
 */
#include "dev/mcp_tools/server_tools.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "core/task.h"
#include "dev/create/create_server.h"
#include "dev/manager/lifecycle.h"
#include "dev/manager/server_entry.h"
#include "dev/manager/server_ops.h"
#include "dev/manager/start_guards.h"
#include "dev/mcp_tools/mcp_context.h"
#include "dev/mcp_tools/server_documents.h"
#include "dev/mcp_tools/status_tools.h"
#include "dev/workspace/server_starts.h"

namespace varu::dev {

namespace json = core::json;
using nlohmann::ordered_json;

namespace {

// A Velocity proxy made alone needs no EULA; everything else does.
bool needs_eula(const CreateSpec& spec) {
  // Both parts must hold. An empty template with no kind given still needs the EULA, because an
  // unset kind doesn't equal `Velocity`.
  return !(spec.template_ == ServerTemplate::Empty && spec.kind == ServerKind::Velocity);
}

ordered_json servers_json(const std::vector<ServerInfo>& servers) {
  // Starts as an array, so no servers gives `[]` and not null.
  ordered_json out = ordered_json::array();
  for (const auto& s : servers) out.push_back(server_json(s));
  return out;
}

core::Result<ordered_json> run_create(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kServerCreateParams> args(params.params());
  // Read before the EULA is looked at, so wrong arguments are answered as such even while the EULA
  // isn't accepted.
  CreateSpec spec = VARU_TRY(read_create_spec(args));
  const DevSettings settings = dev_settings_snapshot(*call.context.manager);
  if (!settings.eula_accepted_at && needs_eula(spec)) return core::fail(eula_required_error());
  // Comes from the same snapshot as the check above, so the time passed on is the one that was
  // checked. It can be unset for a proxy made alone.
  spec.eula_accepted_at = settings.eula_accepted_at;
  // A task of its own that nobody reads: the creation reports into it.
  const core::StartedTask task = core::create_detached_task("dev_server_create");
  const CreateAnswer made = VARU_TRY(dev_create_server(*call.context.manager, spec, task.handle));
  // The order of insertion doesn't show in the answer: an object returned as a value is printed in
  // byte order, which puts `ms` first.
  ordered_json out = ordered_json::object();
  out["servers"] = servers_json(made.servers);
  out["warnings"] = made.warnings;
  out["ms"] = made.ms;
  return out;
}

core::Result<ordered_json> run_start(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kServerStartParams> args(params.params());
  // Reading the options can't fail, since unusable values fall back to defaults; a bad `server` is
  // the one argument error here.
  const StartOptions options = read_start_options(args);
  const std::string server = VARU_TRY(args.get<"server">());
  return server_json(VARU_TRY(start_server_with_backends(*call.context.manager, server, options)));
}

core::Result<ordered_json> run_stop(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kServerStopParams> args(params.params());
  const auto timeout_s = args.get<"timeout_s">();
  const std::string server = VARU_TRY(args.get<"server">());
  std::optional<std::chrono::seconds> timeout;
  // An absent timeout stays unset and leaves the choice to `stop_server`, while 0 counts as given
  // and is converted.
  if (timeout_s) timeout = stop_timeout_of(*timeout_s);
  const StopOutcome outcome = VARU_TRY(stop_server(*call.context.manager, server, timeout, /*forget=*/true));
  // Returned as a string, so the text keeps the writer's order with `serverId` first; an object
  // would be sorted and start with `alreadyStopped`.
  return ordered_json(write_stop_result(outcome));
}

core::Result<ordered_json> run_restart(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kServerRestartParams> args(params.params());
  const std::string server = VARU_TRY(args.get<"server">());
  const bool rebuild = args.get<"rebuild">().value_or(false);
  return server_json(VARU_TRY(restart_server(*call.context.manager, server, rebuild)));
}

core::Result<ordered_json> run_takeover(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kServerTakeoverParams> args(params.params());
  const std::string server = VARU_TRY(args.get<"server">());
  return server_json(VARU_TRY(takeover_server(*call.context.manager, server)));
}

core::Result<ordered_json> run_delete(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kServerDeleteParams> args(params.params());
  const std::string server = VARU_TRY(args.get<"server">());
  VARU_TRY_VOID(delete_server(*call.context.manager, server));
  // The name as the agent gave it, not the id it resolved to.
  return ordered_json(fmt::format("Deleted {}.", server));
}

core::Result<ordered_json> run_use_folder(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kServerUseFolderParams> args(params.params());
  const std::string server = VARU_TRY(args.get<"server">());
  const bool confirm = args.get<"confirm">().value_or(false);
  const bool trust = args.get<"trust_folder">().value_or(false);
  // `identity` is passed on as an optional, so a confirm without one reaches the operation and is
  // refused there.
  const auto use = VARU_TRY(use_server_folder(*call.context.manager, server, confirm, args.get<"identity">(), trust));
  std::string text = server_folder_use_text(use);
  // A folder not taken is still a successful answer. It carries the identity that the next call
  // has to give back with `confirm`.
  if (!use.taken) text += fmt::format(" To use it, confirm with identity \"{}\".", use.look.identity);
  return ordered_json(std::move(text));
}

}  // namespace

core::Result<CreateSpec> read_create_spec(const ToolArgsOf<bench_params::kServerCreateParams>& args) {
  CreateSpec spec;
  spec.template_ = ServerTemplate::PluginPlayground;
  // A missing template, or one of the wrong type such as the number 3, keeps the playground; a
  // word that doesn't parse is an error.
  if (const auto word = args.get<"template">()) {
    const auto parsed = parse_template(*word);
    if (!parsed) return core::fail(core::CoreError::invalid_input(fmt::format("Unknown template \"{}\".", *word)));
    spec.template_ = *parsed;
  }
  if (const auto word = args.get<"kind">()) {
    const auto parsed = parse_server_kind(*word);
    if (!parsed) return core::fail(core::CoreError::invalid_input(fmt::format("Unknown kind \"{}\".", *word)));
    spec.kind = *parsed;
  }
  spec.name = VARU_TRY(args.get<"name">());
  spec.version = args.get<"version">();
  // Clamped before the cast, which would wrap: 4294967296 becomes 4294967295 here instead of 0.
  if (const auto mb = args.get<"memory_mb">())
    spec.memory_mb = static_cast<std::uint32_t>(std::min<std::uint64_t>(*mb, std::numeric_limits<std::uint32_t>::max()));
  spec.plugins = args.get<"plugins">().value_or(std::vector<std::string>{});
  spec.ops = args.get<"ops">().value_or(std::vector<std::string>{});
  spec.steward = args.get<"steward">();
  return spec;
}

// `java`, `timeout_s` and `cds` stay optional, so the start can tell "not given" from false or 0.
// The other options get their default here.
StartOptions read_start_options(const ToolArgsOf<bench_params::kServerStartParams>& args) {
  StartOptions o;
  o.java = args.get<"java">();
  o.wait = args.get<"wait">().value_or(true);
  o.timeout_secs = args.get<"timeout_s">();
  o.with_network = args.get<"network">().value_or(true);
  o.cds = args.get<"cds">();
  o.rebuild = args.get<"rebuild">().value_or(false);
  o.trust_folder = args.get<"trust_folder">().value_or(false);
  return o;
}

std::span<const ToolRow> server_lifecycle_rows() {
  // Static, so the returned span stays valid for later callers. The size is part of the type: an
  // eighth row needs the 7 changed as well.
  static const std::array<ToolRow, 7> rows = {{
      {"dev_server_create", run_create},
      {"dev_server_start", run_start},
      {"dev_server_stop", run_stop},
      {"dev_server_restart", run_restart},
      {"dev_server_takeover", run_takeover},
      {"dev_server_delete", run_delete},
      {"dev_server_use_folder", run_use_folder},
  }};
  return rows;
}

}  // namespace varu::dev
