// Reading the recipe's JSON form with the record reader: the readers of
// `Spec` and its parts (unknown members skipped, a member given twice or of
// the wrong type refused), and the parse of a fetched recipe.
#pragma once

#include "content/share/spec.h"
#include "core/error.h"
#include "core/json/record.h"

namespace varu::core::json {

template <>
struct Reader<content::SpecServer> {
  static Read<content::SpecServer> read(const Value& v);
};
template <>
struct Reader<content::Spec> {
  static Read<content::Spec> read(const Value& v);
};

}  // namespace varu::core::json

namespace varu::content {

// The `spec` member of a fetched link as a `Spec`; `share_invalid` "This
// link is damaged." with the reader's message as detail when it isn't one.
core::Result<Spec> parse_share_spec(const nlohmann::ordered_json& value);

}  // namespace varu::content
