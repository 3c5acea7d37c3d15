#include "core/security/json_values.h"

namespace varu::core::security {

std::optional<std::string> string_member(const json::Value& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto members = value.object();
  if (!members) return std::nullopt;
  std::optional<json::Value> last;
  for (const auto& m : *members)
    if (m.key == key) last = m.value();
  if (!last || !last->is_string()) return std::nullopt;
  return last->string().value_or("");
}

json::Read<std::vector<json::Document>> array_documents(const json::Value& v) {
  auto items = v.array();
  if (!items) return std::unexpected(std::move(items).error());
  std::vector<json::Document> out;
  out.reserve(items->size());
  for (const auto& item : *items) out.push_back(json::Document::sorted(item));
  return out;
}

}  // namespace varu::core::security
