/*
 * This code turns the JSON params of host calls into typed values, handing failures back as error
 * results. The core/json readers pick a Reader specialization by the wanted type; those for
 * records and enumerations only pass the value on to a field table or name table, so keys and
 * their order are changed there and not here. Two fields that need special treatment are read by
 * callbacks that write straight into the record being filled.
 */
#include "dev/host/methods/params.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/json/enums.h"

namespace varu::dev {

// The minimum is taken on the unsigned numbers, before the conversion to the signed count of
// std::chrono::seconds, so a huge request can't overflow it. With a limit of 60, 600 gives 60, 5
// gives 5 and an absent value gives 0.
std::chrono::seconds capped_wait(std::optional<std::uint64_t> secs, std::uint64_t limit) {
  return std::chrono::seconds(std::min(secs.value_or(0), limit));
}

// The fallback stands in only for an absent value; one that can't be read is returned as an error.
core::Result<nlohmann::ordered_json> json_param(const core::json::ParamReader& p, std::string_view key,
                                                nlohmann::ordered_json fallback) {
  auto value = VARU_TRY(p.optional_json(key));
  return value ? std::move(*value) : std::move(fallback);
}

// The callback holds `out` by reference, so the record must outlive the returned Field. A failed
// conversion leaves the scenario as it was.
core::json::Field scenario_field(std::string_view key, TestRunRequest& out) {
  return core::json::custom(key, [&out](const core::json::Value& v) -> core::json::ReadStatus {
    if (v.is_null()) {
      out.scenario.reset();
      return {};
    }
    // A key given twice inside the scenario is accepted and its last value kept: {"a":1,"a":2}
    // reads as a = 2.
    auto value = v.to_json(core::json::Duplicates::LastWins);
    if (!value) return std::unexpected(std::move(value).error());
    out.scenario = std::move(*value);
    return {};
  });
}

core::json::Field log_tail_field(std::string_view key, LogQuery& out) {
  return core::json::custom(key, [&out](const core::json::Value& v) -> core::json::ReadStatus {
    // Reading through Size gives the full unsigned range and its error wording; null becomes an
    // empty optional, which clears the tail below.
    auto tail = core::json::read_as<std::optional<Size>>(v);
    if (!tail) return std::unexpected(std::move(tail).error());
    // The log service clamps the count to its own bounds.
    out.tail.reset();
    // The cap is applied while the number is still unsigned. 9223372036854775808 becomes
    // 9223372036854775807; cast without the cap, it would turn negative.
    if (*tail)
      out.tail = static_cast<std::int64_t>(std::min<std::uint64_t>(
          (*tail)->value, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    return {};
  });
}

}  // namespace varu::dev

namespace varu::core::json {

namespace {

// One set of rules for all the records below, which differ only in the name they pass.
constexpr RecordRules record(std::string_view name) { return RecordRules{.name = name, .surplus_as_length = true}; }

}  // namespace

Read<dev::Size> Reader<dev::Size>::read(const Value& v) {
  auto n = v.uint(std::numeric_limits<std::uint64_t>::max(), "usize");
  if (!n) return std::unexpected(std::move(n).error());
  return dev::Size{*n};
}

// One value that isn't a string fails the whole map, and the error carries that member's key.
// Should a key come up twice, the later text replaces the earlier.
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
  return read_enum<dev::ServerKind>(v, dev::kServerKindNames);
}

Read<dev::ServerTemplate> Reader<dev::ServerTemplate>::read(const Value& v) {
  return read_enum<dev::ServerTemplate>(v, dev::kServerTemplateNames);
}

Read<dev::DeployMode> Reader<dev::DeployMode>::read(const Value& v) {
  return read_enum<dev::DeployMode>(v, dev::kDeployModeNames);
}

Read<dev::ManifestStore> Reader<dev::ManifestStore>::read(const Value& v) {
  return read_enum<dev::ManifestStore>(v, dev::kManifestStoreNames);
}

// In the array form the position picks the field, so for this record the first value is the path
// and the second the name. Reordering a table in the header changes what such arrays mean.
Read<dev::AdoptFolder> Reader<dev::AdoptFolder>::read(const Value& v) {
  return dev::described::kAdoptFolder.read(v, record("AdoptFolder"));
}

Read<dev::AdoptExternal> Reader<dev::AdoptExternal>::read(const Value& v) {
  return dev::described::kAdoptExternal.read(v, record("AdoptExternal"));
}

Read<dev::TestRunRequest> Reader<dev::TestRunRequest>::read(const Value& v) {
  return dev::described::kTestRunRequest.read(v, record("TestRunRequest"));
}

Read<dev::ProjectSpec> Reader<dev::ProjectSpec>::read(const Value& v) {
  return dev::described::kProjectSpec.read(v, record("ProjectSpec"));
}

Read<dev::SpawnRequest> Reader<dev::SpawnRequest>::read(const Value& v) {
  return dev::described::kSpawnRequest.read(v, record("SpawnRequest"));
}

// The only record here with a required field: a request without `command` is refused.
Read<dev::ConsoleRequest> Reader<dev::ConsoleRequest>::read(const Value& v) {
  return dev::described::kConsoleRequest.read(v, record("ConsoleRequest"));
}

Read<dev::ModsInstallRequest> Reader<dev::ModsInstallRequest>::read(const Value& v) {
  return dev::described::kModsInstallRequest.read(v, record("ModsInstallRequest"));
}

Read<dev::DeployRequest> Reader<dev::DeployRequest>::read(const Value& v) {
  return dev::described::kDeployRequest.read(v, record("DeployRequest"));
}

Read<dev::CreateSpec> Reader<dev::CreateSpec>::read(const Value& v) {
  return dev::described::kCreateSpec.read(v, record("CreateSpec"));
}

Read<dev::StartOptions> Reader<dev::StartOptions>::read(const Value& v) {
  return dev::described::kStartOptions.read(v, record("StartOptions"));
}

// `tail` goes through log_tail_field, the other fields through the reader of their own type.
Read<dev::LogQuery> Reader<dev::LogQuery>::read(const Value& v) {
  return dev::described::kLogQuery.read(v, record("LogQuery"));
}

}  // namespace varu::core::json
