// The one writer of a mod reference inside a reason record ("why this mod
// doesn't fit", "which mod it needs or breaks"): the member `key` holding
// {"name"} or {"name", "version"}, appended to the object being built. A
// version that is absent is left out, never written as null. Appending to
// an ordered object can't fail, so nothing is returned.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace varu::core::json {

struct NameVersion {
  std::string name;
  std::optional<std::string> version;
  bool operator==(const NameVersion&) const = default;
};

// `object` must be an object (or null, which becomes one).
void serialize_name_version(nlohmann::ordered_json& object, std::string_view key, const NameVersion& mod);

}  // namespace varu::core::json
