#include "game/meta/json_text_read.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

namespace varu::game {

// Texts of values built by callers may hold invalid UTF-8; they are written
// with U+FFFD instead of failing.
constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;

std::string canonical_dump(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    std::vector<const std::pair<const std::string, nlohmann::ordered_json>*> members;
    for (const auto& member : value.get_ref<const nlohmann::ordered_json::object_t&>()) members.push_back(&member);
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i) out += ',';
      out += nlohmann::ordered_json(members[i]->first).dump(-1, ' ', false, kReplace);
      out += ':';
      out += canonical_dump(members[i]->second);
    }
    return out + "}";
  }
  if (value.is_array()) {
    std::string out = "[";
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      out += canonical_dump(element);
    }
    return out + "]";
  }
  return value.dump(-1, ' ', false, kReplace);
}

core::json::Read<JsonText> read_json_text(const core::json::Value& v) {
  auto value = v.to_json(core::json::Duplicates::LastWins);
  if (!value) return std::unexpected(std::move(value).error());
  return JsonText::from_canonical(canonical_dump(*value));
}

}  // namespace varu::game
