// Helpers for the records of the signed documents that are held as parsed
// JSON values: those are read with their members in ascending byte order of
// the names, as a parsed document keeps them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json/document.h"
#include "core/json/record.h"

namespace varu::core::security {

// A record that refuses members it doesn't declare.
constexpr json::RecordRules strict_record(std::string_view name) {
  return {.name = name, .unknown = json::UnknownFields::Refuse};
}

// A copy of `value` with the members of every object sorted by name.
nlohmann::ordered_json sorted_json(const nlohmann::ordered_json& value);

// The value's member `key` when the value is an object and the member a
// string (the id under which a bad entry is reported).
std::optional<std::string> string_member(const nlohmann::ordered_json& value, std::string_view key);

// Reads `value` with `reader` from a sorted copy; the error is the reader's
// message (parsed values carry no position).
template <class F>
auto read_sorted(const nlohmann::ordered_json& value, F&& reader)
    -> std::expected<typename std::invoke_result_t<F, const json::Value&>::value_type, std::string> {
  const json::Document doc = json::Document::from_json(sorted_json(value));
  auto out = std::forward<F>(reader)(doc.root());
  if (!out) return std::unexpected(std::move(out).error().message);
  return std::move(*out);
}

// Each element of a JSON array as a parsed value, a repeated key keeping its
// last value.
json::Read<std::vector<nlohmann::ordered_json>> array_values(const json::Value& v);

}  // namespace varu::core::security
