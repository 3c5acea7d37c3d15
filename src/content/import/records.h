// The files in which other launchers describe their instances, read as
// records: every record is a JSON object, keys are matched exactly, unknown
// keys are skipped with their values, a field given twice is "duplicate
// field `{}`" and a value of the wrong type names the record it expected
// ("invalid type: {}, expected struct {}"). Errors come with the line and
// column where reading stopped (`ReadError::text`).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/document.h"

namespace varu::content {

// mmc-pack.json of a MultiMC-family instance.
struct MmcRequirement {
  std::optional<std::string> uid;
  std::optional<std::string> suggests;
};
struct MmcComponent {
  std::optional<std::string> uid;
  std::optional<std::string> version;
  std::vector<MmcRequirement> cached_requires;
  bool disabled = false;
};
struct MmcPack {
  std::uint32_t format_version = 0;
  std::vector<MmcComponent> components;
};
core::json::Read<MmcPack> read_mmc_pack(std::string_view text);

// instgroups.json: group name to the instance folder names in it (a group
// named twice keeps its last entry).
using InstanceGroups = std::map<std::string, std::vector<std::string>, std::less<>>;
// The value of the `groups` member: an object of groups, each an object
// whose `instances` is an array of texts (empty when missing).
core::json::Read<InstanceGroups> read_instance_groups(const core::json::Value& groups);
// The whole file; no `groups` gives no groups.
core::json::Read<InstanceGroups> read_instgroups(std::string_view text);

}  // namespace varu::content
