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
#include <string>
#include <string_view>
#include <vector>

#include "core/json/document.h"
#include "core/json/param_list.h"
#include "core/json/params.h"
#include "core/json/record.h"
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

// The time-out of the tool-call methods: 60 s when absent, else clamped to
// 1..600 s.
std::chrono::seconds call_timeout(std::optional<std::uint64_t> secs);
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
