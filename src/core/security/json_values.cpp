#include "core/security/json_values.h"

namespace varu::core::security {

json::Read<std::vector<json::Document>> array_documents(const json::Value& v) {
  auto items = v.array();
  if (!items) return std::unexpected(std::move(items).error());
  std::vector<json::Document> out;
  out.reserve(items->size());
  for (const auto& item : *items) out.push_back(json::Document::sorted(item));
  return out;
}

}  // namespace varu::core::security
