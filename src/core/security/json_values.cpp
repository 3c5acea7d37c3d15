#include "core/security/json_values.h"

#include <nlohmann/json.hpp>

namespace varu::core::security {

nlohmann::ordered_json sorted_json(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    const nlohmann::json sorted_keys = value;  // std::map orders the names bytewise
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [k, v] : sorted_keys.items()) out[k] = sorted_json(nlohmann::ordered_json(v));
    return out;
  }
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& v : value) out.push_back(sorted_json(v));
    return out;
  }
  return value;
}

std::optional<std::string> string_member(const nlohmann::ordered_json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json::Read<std::vector<nlohmann::ordered_json>> array_values(const json::Value& v) {
  auto items = v.array();
  if (!items) return std::unexpected(std::move(items).error());
  std::vector<nlohmann::ordered_json> out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    auto value = item.to_json(json::Duplicates::LastWins);
    if (!value) return std::unexpected(std::move(value).error());
    out.push_back(std::move(*value));
  }
  return out;
}

}  // namespace varu::core::security
