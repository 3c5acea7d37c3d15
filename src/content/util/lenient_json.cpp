/*
 * Parses JSON that may break the rules slightly, and reads lists and strings out of values without
 * failing on a wrong type. The accessors check the type before they unwrap, so a mismatch gives an
 * empty result.
 */
#include "content/util/lenient_json.h"

namespace varu::content {

namespace json = core::json;

json::Read<json::Document> parse_json_lenient(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  auto doc = json::Document::parse(bytes);
  if (!doc) {
    std::string spaced(bytes);
    for (char& c : spaced)
      if (static_cast<unsigned char>(c) < 0x21) c = ' ';
    auto second = json::Document::parse(spaced);
    // The first error belongs to the bytes before any replacement.
    if (!second) return std::unexpected(std::move(doc).error());
    doc = std::move(second);
  }
  return json::Document::sorted(doc->root());
}

std::vector<std::string> json_text_list(const std::optional<json::Value>& value) {
  std::vector<std::string> out;
  if (!value) return out;
  if (value->is_string()) {
    out.push_back(*value->string());
  } else if (value->is_array()) {
    for (const json::Value& el : json_elements(*value))
      if (el.is_string()) out.push_back(*el.string());
  }
  return out;
}

std::vector<json::Value> json_elements(const json::Value& value) {
  if (!value.is_array()) return {};
  return *value.array();
}

std::vector<json::Member> json_members(const json::Value& value) {
  if (!value.is_object()) return {};
  return *value.object();
}

std::optional<std::string> json_string(const std::optional<json::Value>& value) {
  if (!value || !value->is_string()) return std::nullopt;
  return *value->string();
}

}  // namespace varu::content
