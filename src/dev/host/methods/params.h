// The readers of the dev host's params: the kinds only the host reads (a
// size, a text map, its enumerations) and its request records, each on the
// strict vocabulary of core/json (`p.required<ConsoleRequest>("request")`).
//
// A record is a JSON object whose members are matched to its fields by exact
// key (other members ignored), or the positional form: an array of the field
// values in the order the readers below list them. A field is read as its
// kind, never converted; a null member counts as absent where the field is
// optional and is refused where it has a default value. The enumerations
// take their names as a JSON string, or an object whose single member has
// the name as key and null as value.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/document.h"
#include "core/json/param_list.h"
#include "core/json/params.h"
#include "core/json/record.h"
#include "core/json/record_rows.h"
#include "dev/bots/bot_run_request.h"
#include "dev/create/adopt.h"
#include "dev/create/create_server.h"
#include "dev/deploy/deploy_request.h"
#include "dev/manager/linked_projects.h"
#include "dev/manager/server_entry.h"
#include "dev/manager/server_files_op.h"
#include "dev/manager/server_log.h"
#include "dev/process/console_command.h"
#include "dev/records/server_config.h"
#include "dev/spawn/spawn_records.h"
#include "dev/workspace/workspace_registration.h"

namespace varu::dev {

// An unsigned size (the 64-bit range, named "usize" in its errors).
struct Size {
  std::uint64_t value = 0;
  bool operator==(const Size&) const = default;
};

// A JSON object whose values are all strings.
using TextMap = std::map<std::string, std::string, std::less<>>;

// A caller's wait in seconds, at most `limit`; 0 when absent.
std::chrono::seconds capped_wait(std::optional<std::uint64_t> secs, std::uint64_t limit);
// The params of the methods that take one request record under "request".
template <class T>
struct Request {
  T request;
};
template <class T>
inline constexpr auto kRequest =
    core::json::param_list<Request<T>>(core::json::required_param<&Request<T>::request>("request"));

// The JSON value under `key` taken as it is (no key or null: `fallback`).
core::Result<nlohmann::ordered_json> json_param(const core::json::ParamReader& p, std::string_view key,
                                                nlohmann::ordered_json fallback);

// The fields read in a way of their own: a scenario as the JSON value given
// (null counts as absent), a log query's tail as a size, held to the
// largest signed count.
core::json::Field scenario_field(std::string_view key, TestRunRequest& out);
core::json::Field log_tail_field(std::string_view key, LogQuery& out);

}  // namespace varu::dev

namespace varu::core::json {

template <>
struct Reader<dev::Size> {
  static Read<dev::Size> read(const Value& v);
};
template <>
struct Reader<dev::TextMap> {
  static Read<dev::TextMap> read(const Value& v);
};

// Enumerations.
template <>
struct Reader<dev::ServerKind> {
  static Read<dev::ServerKind> read(const Value& v);
};
template <>
struct Reader<dev::ServerTemplate> {
  static Read<dev::ServerTemplate> read(const Value& v);
};
template <>
struct Reader<dev::DeployMode> {
  static Read<dev::DeployMode> read(const Value& v);
};
template <>
struct Reader<dev::ManifestStore> {
  static Read<dev::ManifestStore> read(const Value& v);
};

// Records.
template <>
struct Reader<dev::AdoptFolder> {
  static Read<dev::AdoptFolder> read(const Value& v);
};
template <>
struct Reader<dev::AdoptExternal> {
  static Read<dev::AdoptExternal> read(const Value& v);
};
template <>
struct Reader<dev::TestRunRequest> {
  static Read<dev::TestRunRequest> read(const Value& v);
};
template <>
struct Reader<dev::ProjectSpec> {
  static Read<dev::ProjectSpec> read(const Value& v);
};
template <>
struct Reader<dev::SpawnRequest> {
  static Read<dev::SpawnRequest> read(const Value& v);
};
template <>
struct Reader<dev::ConsoleRequest> {
  static Read<dev::ConsoleRequest> read(const Value& v);
};
template <>
struct Reader<dev::ModsInstallRequest> {
  static Read<dev::ModsInstallRequest> read(const Value& v);
};
template <>
struct Reader<dev::DeployRequest> {
  static Read<dev::DeployRequest> read(const Value& v);
};
template <>
struct Reader<dev::FilesRequest> {
  static Read<dev::FilesRequest> read(const Value& v) { return dev::read_files_request(v); }
};
template <>
struct Reader<dev::CreateSpec> {
  static Read<dev::CreateSpec> read(const Value& v);
};
template <>
struct Reader<dev::StartOptions> {
  static Read<dev::StartOptions> read(const Value& v);
};
template <>
struct Reader<dev::LogQuery> {
  static Read<dev::LogQuery> read(const Value& v);
};

}  // namespace varu::core::json

// The request records' fields, each record's in its own order (the order of
// its array form).
namespace varu::dev::described {

inline constexpr auto kAdoptFolder = core::json::record_rows<AdoptFolder>(
    core::json::optional_field<&AdoptFolder::path>("path"), core::json::optional_field<&AdoptFolder::name>("name"),
    core::json::optional_field<&AdoptFolder::jar>("jar"), core::json::optional_field<&AdoptFolder::kind>("kind"),
    core::json::optional_field<&AdoptFolder::memory_mb>("memoryMb"),
    core::json::optional_field<&AdoptFolder::trust_folder>("trustFolder"));

inline constexpr auto kAdoptExternal = core::json::record_rows<AdoptExternal>(
    core::json::optional_field<&AdoptExternal::name>("name"),
    core::json::optional_field<&AdoptExternal::address>("address"),
    core::json::optional_field<&AdoptExternal::kind>("kind"),
    core::json::optional_field<&AdoptExternal::version>("version"),
    core::json::optional_field<&AdoptExternal::rcon_host>("rconHost"),
    core::json::optional_field<&AdoptExternal::rcon_port>("rconPort"),
    core::json::optional_field<&AdoptExternal::rcon_password>("rconPassword"),
    core::json::optional_field<&AdoptExternal::steward_url>("stewardUrl"),
    core::json::optional_field<&AdoptExternal::steward_token>("stewardToken"),
    core::json::optional_field<&AdoptExternal::plugins_dir>("pluginsDir"));

inline constexpr auto kTestRunRequest = core::json::record_rows<TestRunRequest>(
    core::json::optional_field<&TestRunRequest::file>("file"),
    core::json::optional_field<&TestRunRequest::name>("name"),
    core::json::custom_field<TestRunRequest>("scenario", core::json::ParamKind::Value, scenario_field),
    core::json::optional_field<&TestRunRequest::bots>("bots"),
    core::json::optional_field<&TestRunRequest::duration_s>("durationS"),
    core::json::optional_field<&TestRunRequest::server>("server"));

inline constexpr auto kProjectSpec = core::json::record_rows<ProjectSpec>(
    core::json::optional_field<&ProjectSpec::path>("path"),
    core::json::optional_field<&ProjectSpec::name>("name"),
    core::json::optional_field<&ProjectSpec::jar_glob>("jarGlob"),
    core::json::optional_field<&ProjectSpec::build_command>("buildCommand"),
    core::json::optional_field<&ProjectSpec::watch>("watch"));

inline constexpr auto kSpawnRequest = core::json::record_rows<SpawnRequest>(
    core::json::optional_field<&SpawnRequest::target>("target"),
    core::json::optional_field<&SpawnRequest::count>("count"),
    core::json::optional_field<&SpawnRequest::names>("names"),
    core::json::optional_field<&SpawnRequest::lean>("lean"),
    core::json::optional_field<&SpawnRequest::fps>("fps"),
    core::json::optional_field<&SpawnRequest::width>("width"),
    core::json::optional_field<&SpawnRequest::height>("height"),
    core::json::optional_field<&SpawnRequest::heap_mb>("heapMb"),
    core::json::optional_field<&SpawnRequest::version>("version"),
    core::json::optional_field<&SpawnRequest::timeout_secs>("timeoutSecs"),
    core::json::optional_field<&SpawnRequest::packs>("packs"),
    core::json::optional_field<&SpawnRequest::backend>("backend"),
    core::json::optional_field<&SpawnRequest::owner>("owner"));

inline constexpr auto kConsoleRequest = core::json::record_rows<ConsoleRequest>(
    core::json::required_field<&ConsoleRequest::command>("command"),
    core::json::optional_field<&ConsoleRequest::until>("until"),
    core::json::optional_field<&ConsoleRequest::quiet_ms>("quietMs"),
    core::json::optional_field<&ConsoleRequest::timeout_ms>("timeoutMs"));

inline constexpr auto kModsInstallRequest = core::json::record_rows<ModsInstallRequest>(
    core::json::optional_field<&ModsInstallRequest::instance>("instance"),
    core::json::optional_field<&ModsInstallRequest::dry_run>("dryRun"));

inline constexpr auto kDeployRequest = core::json::record_rows<DeployRequest>(
    core::json::optional_field<&DeployRequest::project>("project"),
    core::json::optional_field<&DeployRequest::mode>("mode"),
    core::json::optional_field<&DeployRequest::instance>("instance"),
    core::json::optional_field<&DeployRequest::relaunch>("relaunch"),
    core::json::optional_field<&DeployRequest::dry_run>("dryRun"));

inline constexpr auto kCreateSpec = core::json::record_rows<CreateSpec>(
    core::json::optional_field<&CreateSpec::name>("name"),
    core::json::optional_field<&CreateSpec::template_>("template"),
    core::json::optional_field<&CreateSpec::kind>("kind"),
    core::json::optional_field<&CreateSpec::version>("version"),
    core::json::optional_field<&CreateSpec::memory_mb>("memoryMb"),
    core::json::optional_field<&CreateSpec::plugins>("plugins"),
    core::json::optional_field<&CreateSpec::ops>("ops"),
    core::json::optional_field<&CreateSpec::steward>("steward"),
    core::json::optional_field<&CreateSpec::eula_accepted_at>("eulaAcceptedAt"));

inline constexpr auto kStartOptions = core::json::record_rows<StartOptions>(
    core::json::optional_field<&StartOptions::java>("java"), core::json::optional_field<&StartOptions::wait>("wait"),
    core::json::optional_field<&StartOptions::timeout_secs>("timeoutSecs"),
    core::json::optional_field<&StartOptions::with_network>("withNetwork"),
    core::json::optional_field<&StartOptions::cds>("cds"),
    core::json::optional_field<&StartOptions::rebuild>("rebuild"),
    core::json::optional_field<&StartOptions::setup>("setup"),
    core::json::optional_field<&StartOptions::trust_folder>("trustFolder"));

inline constexpr auto kLogQuery = core::json::record_rows<LogQuery>(
    core::json::optional_field<&LogQuery::since>("since"),
    core::json::optional_field<&LogQuery::grep>("grep"),
    core::json::optional_field<&LogQuery::level>("level"),
    core::json::custom_field<LogQuery>("tail", core::json::ParamKind::Count, log_tail_field),
    core::json::optional_field<&LogQuery::mark>("mark"),
    core::json::optional_field<&LogQuery::run>("run"),
    core::json::optional_field<&LogQuery::raw>("raw"));

}  // namespace varu::dev::described

// Each request record's fields, stated beside its type for the params that
// hold it.
namespace varu::dev {

constexpr std::span<const core::json::ParamSpec> field_specs(std::type_identity<AdoptFolder>) {
  return described::kAdoptFolder.specs;
}
constexpr std::span<const core::json::ParamSpec> field_specs(std::type_identity<AdoptExternal>) {
  return described::kAdoptExternal.specs;
}
constexpr std::span<const core::json::ParamSpec> field_specs(std::type_identity<TestRunRequest>) {
  return described::kTestRunRequest.specs;
}
constexpr std::span<const core::json::ParamSpec> field_specs(std::type_identity<ProjectSpec>) {
  return described::kProjectSpec.specs;
}
constexpr std::span<const core::json::ParamSpec> field_specs(std::type_identity<SpawnRequest>) {
  return described::kSpawnRequest.specs;
}
constexpr std::span<const core::json::ParamSpec> field_specs(std::type_identity<ConsoleRequest>) {
  return described::kConsoleRequest.specs;
}
constexpr std::span<const core::json::ParamSpec> field_specs(std::type_identity<ModsInstallRequest>) {
  return described::kModsInstallRequest.specs;
}
constexpr std::span<const core::json::ParamSpec> field_specs(std::type_identity<DeployRequest>) {
  return described::kDeployRequest.specs;
}
constexpr std::span<const core::json::ParamSpec> field_specs(std::type_identity<CreateSpec>) {
  return described::kCreateSpec.specs;
}
constexpr std::span<const core::json::ParamSpec> field_specs(std::type_identity<StartOptions>) {
  return described::kStartOptions.specs;
}
constexpr std::span<const core::json::ParamSpec> field_specs(std::type_identity<LogQuery>) {
  return described::kLogQuery.specs;
}

}  // namespace varu::dev
