/*
 * Builds the nested object in full, then moves it in under `key`, replacing a member already there
 * by that name.
 */
#include "core/json/mod_reference.h"

#include <nlohmann/json.hpp>

namespace varu::core::json {

void serialize_name_version(nlohmann::ordered_json& object, std::string_view key, const NameVersion& mod) {
  nlohmann::ordered_json ref = nlohmann::ordered_json::object();
  ref["name"] = mod.name;
  if (mod.version) ref["version"] = *mod.version;
  object[std::string(key)] = std::move(ref);
}

}  // namespace varu::core::json
