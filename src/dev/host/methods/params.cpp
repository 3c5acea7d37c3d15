#include "dev/host/methods/params.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/json/enums.h"

namespace varu::dev {

std::chrono::seconds call_timeout(std::optional<std::uint64_t> secs) {
  return std::chrono::seconds(secs ? std::clamp<std::uint64_t>(*secs, 1, 600) : 60);
}

std::chrono::seconds capped_wait(std::optional<std::uint64_t> secs, std::uint64_t limit) {
  return std::chrono::seconds(std::min(secs.value_or(0), limit));
}

core::Result<nlohmann::ordered_json> json_param(const core::json::ParamReader& p, std::string_view key,
                                                nlohmann::ordered_json fallback) {
  auto value = VARU_TRY(p.optional_json(key));
  return value ? std::move(*value) : std::move(fallback);
}

}  // namespace varu::dev

namespace varu::core::json {

namespace {

constexpr RecordRules record(std::string_view name) { return RecordRules{.name = name, .surplus_as_length = true}; }

// A JSON value taken as it is; null counts as absent.
Field json_field(std::string_view key, std::optional<ordered_json>& out) {
  return custom(key, [&out](const Value& v) -> ReadStatus {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    auto value = v.to_json(Duplicates::LastWins);
    if (!value) return std::unexpected(std::move(value).error());
    out = std::move(*value);
    return {};
  });
}

template <class T>
Read<T> read_into(const Value& v, const RecordRules& rules, T& out, std::initializer_list<Field> fields) {
  VARU_TRY_VOID(read_record(v, rules, fields));
  return std::move(out);
}

}  // namespace

Read<dev::Size> Reader<dev::Size>::read(const Value& v) {
  auto n = v.uint(std::numeric_limits<std::uint64_t>::max(), "usize");
  if (!n) return std::unexpected(std::move(n).error());
  return dev::Size{*n};
}

Read<dev::TextMap> Reader<dev::TextMap>::read(const Value& v) {
  auto members = v.object("a map");
  if (!members) return std::unexpected(std::move(members).error());
  dev::TextMap out;
  for (const Member& m : *members) {
    auto text = m.value().string();
    if (!text) return std::unexpected(std::move(text.error().in_member(m.key)));
    out.insert_or_assign(std::string(m.key), std::move(*text));
  }
  return out;
}

Read<dev::ServerKind> Reader<dev::ServerKind>::read(const Value& v) {
  static constexpr std::array<std::string_view, 4> kNames = {"paper", "velocity", "vanilla", "fabric"};
  return read_enum<dev::ServerKind>(v, kNames);
}

Read<dev::ServerTemplate> Reader<dev::ServerTemplate>::read(const Value& v) {
  static constexpr std::array<std::string_view, 3> kNames = {"plugin_playground", "network", "empty"};
  return read_enum<dev::ServerTemplate>(v, kNames);
}

Read<dev::DeployMode> Reader<dev::DeployMode>::read(const Value& v) {
  static constexpr std::array<std::string_view, 4> kNames = {"reload", "restart", "setup", "force"};
  return read_enum<dev::DeployMode>(v, kNames);
}

Read<dev::ManifestStore> Reader<dev::ManifestStore>::read(const Value& v) {
  static constexpr std::array<std::string_view, 2> kNames = {"folder", "launcher"};
  return read_enum<dev::ManifestStore>(v, kNames);
}

Read<dev::AdoptFolder> Reader<dev::AdoptFolder>::read(const Value& v) {
  dev::AdoptFolder r;
  return read_into(v, record("AdoptFolder"), r,
                   {field("path", r.path), field("name", r.name), field("jar", r.jar), field("kind", r.kind),
                    field("memoryMb", r.memory_mb)});
}

Read<dev::AdoptExternal> Reader<dev::AdoptExternal>::read(const Value& v) {
  dev::AdoptExternal r;
  return read_into(
      v, record("AdoptExternal"), r,
      {field("name", r.name), field("address", r.address), field("kind", r.kind), field("version", r.version),
       field("rconHost", r.rcon_host), field("rconPort", r.rcon_port), field("rconPassword", r.rcon_password),
       field("stewardUrl", r.steward_url), field("stewardToken", r.steward_token), field("pluginsDir", r.plugins_dir)});
}

Read<dev::TestRunRequest> Reader<dev::TestRunRequest>::read(const Value& v) {
  dev::TestRunRequest r;
  return read_into(v, record("TestRunRequest"), r,
                   {field("file", r.file), field("name", r.name), json_field("scenario", r.scenario),
                    field("bots", r.bots), field("durationS", r.duration_s), field("server", r.server)});
}

Read<dev::ProjectSpec> Reader<dev::ProjectSpec>::read(const Value& v) {
  dev::ProjectSpec r;
  return read_into(v, record("ProjectSpec"), r,
                   {field("path", r.path), field("name", r.name), field("jarGlob", r.jar_glob),
                    field("buildCommand", r.build_command), field("watch", r.watch)});
}

Read<dev::SpawnRequest> Reader<dev::SpawnRequest>::read(const Value& v) {
  dev::SpawnRequest r;
  return read_into(v, record("SpawnRequest"), r,
                   {field("target", r.target), field("count", r.count), field("names", r.names), field("lean", r.lean),
                    field("fps", r.fps), field("width", r.width), field("height", r.height), field("heapMb", r.heap_mb),
                    field("version", r.version), field("timeoutSecs", r.timeout_secs), field("packs", r.packs),
                    field("backend", r.backend), field("owner", r.owner)});
}

Read<dev::ConsoleRequest> Reader<dev::ConsoleRequest>::read(const Value& v) {
  dev::ConsoleRequest r;
  return read_into(v, record("ConsoleRequest"), r,
                   {required("command", r.command), field("until", r.until), field("quietMs", r.quiet_ms),
                    field("timeoutMs", r.timeout_ms)});
}

Read<dev::ModsInstallRequest> Reader<dev::ModsInstallRequest>::read(const Value& v) {
  dev::ModsInstallRequest r;
  return read_into(v, record("ModsInstallRequest"), r, {field("instance", r.instance), field("dryRun", r.dry_run)});
}

Read<dev::DeployRequest> Reader<dev::DeployRequest>::read(const Value& v) {
  dev::DeployRequest r;
  return read_into(v, record("DeployRequest"), r,
                   {field("project", r.project), field("mode", r.mode), field("instance", r.instance),
                    field("relaunch", r.relaunch), field("dryRun", r.dry_run)});
}

Read<dev::CreateSpec> Reader<dev::CreateSpec>::read(const Value& v) {
  dev::CreateSpec r;
  return read_into(v, record("CreateSpec"), r,
                   {field("name", r.name), field("template", r.template_), field("kind", r.kind),
                    field("version", r.version), field("memoryMb", r.memory_mb), field("plugins", r.plugins),
                    field("ops", r.ops), field("steward", r.steward), field("eulaAcceptedAt", r.eula_accepted_at)});
}

Read<dev::StartOptions> Reader<dev::StartOptions>::read(const Value& v) {
  dev::StartOptions r;
  return read_into(v, record("StartOptions"), r,
                   {field("java", r.java), field("wait", r.wait), field("timeoutSecs", r.timeout_secs),
                    field("withNetwork", r.with_network), field("cds", r.cds), field("rebuild", r.rebuild),
                    field("setup", r.setup)});
}

Read<dev::LogQuery> Reader<dev::LogQuery>::read(const Value& v) {
  dev::LogQuery r;
  std::optional<dev::Size> tail;
  VARU_TRY_VOID(read_record(v, record("LogQuery"),
                            {field("since", r.since), field("grep", r.grep), field("level", r.level),
                             field("tail", tail), field("mark", r.mark), field("run", r.run), field("raw", r.raw)}));
  // The log service clamps the count to its own bounds.
  if (tail)
    r.tail = static_cast<std::int64_t>(
        std::min<std::uint64_t>(tail->value, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return r;
}

}  // namespace varu::core::json
