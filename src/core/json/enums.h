// Enumerations read from JSON by their names: one of a list of names, read
// as `read_variant` does, gives the enumeration value of the same place.
#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/json/record.h"

namespace varu::core::json {

// Reads one of `names` as `read_variant` does, into the enumeration whose
// values stand in the order of the names.
template <class E>
Read<E> read_enum(const Value& v, std::span<const std::string_view> names) {
  auto i = read_variant(v, names);
  if (!i) return std::unexpected(std::move(i).error());
  return static_cast<E>(*i);
}

// A member read by `read_enum`. The names must outlive the field.
template <class E>
Field enum_field(std::string_view key, E& out, std::span<const std::string_view> names, bool required = false) {
  return custom(
      key,
      [&out, names](const Value& v) -> ReadStatus {
        out = VARU_TRY(read_enum<E>(v, names));
        return {};
      },
      required);
}

}  // namespace varu::core::json
