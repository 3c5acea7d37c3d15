/*
 * Turns a recipe into ordered JSON and back through the record descriptions in the header, folding
 * a failed read into one `share_invalid` error.
 */
#include "content/share/spec_json.h"

#include "core/json/document.h"

namespace varu::content {

nlohmann::ordered_json spec_to_json(const Spec& spec) { return core::json::write_as(spec); }

core::Result<Spec> parse_share_spec(const nlohmann::ordered_json& value) {
  auto doc = core::json::Document::from_json(value);
  auto spec = core::json::read_as<Spec>(doc.root());
  if (!spec) return core::fail(core::CoreError::area("share_invalid", "This link is damaged.", {}, spec.error().text()));
  return std::move(*spec);
}

}  // namespace varu::content
