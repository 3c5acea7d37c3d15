// Helpers for the records of the signed documents. Their elements are read
// as a parse into sorted maps holds them (`json::Document::sorted`): members
// in ascending byte order of their names, a repeated name once with its last
// value. An element is kept as a document of its own, so that a malformed one
// can be skipped without failing the whole document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/document.h"
#include "core/json/record.h"

namespace varu::core::security {

// A record that refuses members it doesn't declare.
constexpr json::RecordRules strict_record(std::string_view name) {
  return {.name = name, .unknown = json::UnknownFields::Refuse};
}

// Reads `value` with `reader` from its sorted copy; the error is the reader's
// message, without a position.
template <class F>
auto read_sorted(const json::Value& value, F&& reader)
    -> TextResult<typename std::invoke_result_t<F, const json::Value&>::value_type> {
  const json::Document doc = json::Document::sorted(value);
  auto out = std::forward<F>(reader)(doc.root());
  if (!out) return std::unexpected(std::move(out).error().message);
  return std::move(*out);
}

// Each element of a JSON array as a sorted document of its own.
json::Read<std::vector<json::Document>> array_documents(const json::Value& v);

}  // namespace varu::core::security
