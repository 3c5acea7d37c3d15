// The JSON writers of the system's fixed layouts.
//
//   compact: no white space at all ({"a":1,"b":[]})
//   pretty:  two spaces per level, one key per line, ": " between key and
//            value, empty containers as {} and [], no line feed at the end
//   canonical: compact, the members of every object in ascending byte order
//            of their keys, a repeated key once with its last value (the
//            form digests and fingerprints of a read value are taken of)
//
// Strings are UTF-8 with the standard escapes only: quote and backslash, \b
// \t \n \f \r, other control characters below 0x20 as \u00xx (lowercase hex);
// everything else, non-ASCII included, is written as it is. Keys come out in
// the value's own order (build records as `ordered_json` in their declared
// order). A string that is not valid UTF-8 cannot be written: that is a
// `Json` error with the caller's context.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/document.h"

namespace varu::core::json {

using ordered_json = nlohmann::ordered_json;

Result<std::string> write_compact(const ordered_json& value, std::string_view context);
Result<std::string> write_pretty(const ordered_json& value, std::string_view context);
// The canonical text of `value`, without the top-level members named in
// `omit` when it is an object. Never fails: a text that is not valid UTF-8
// (possible only in values built from `ordered_json`) is written with U+FFFD.
std::string write_canonical(const Value& value, std::initializer_list<std::string_view> omit = {});

// Puts the members of every object in `value` (nested ones too) in ascending
// byte order of their keys, in place: for a surface whose answers list keys
// so, whatever order the records' writers give.
void sort_keys(ordered_json& value);

// How a record writes an optional value that is absent.
enum class Absent {
  Omit,  // the key is left out
  Null,  // the key is written with null
};

// Sets `key` of the object `object` to `value`, or, when `value` is absent,
// leaves the key out or writes null as `absent` says. (Templated on the JSON
// type only to keep nlohmann/json.hpp out of this header.)
template <class Json, class T>
void put(Json& object, std::string_view key, const std::optional<T>& value, Absent absent) {
  if (value) {
    object[std::string(key)] = *value;
  } else if (absent == Absent::Null) {
    object[std::string(key)] = nullptr;
  }
}

// The records of `items`, each written by `write`, as one JSON array (`[]`
// when there are none). (Templated on the JSON type like `put`.)
template <class Json = ordered_json, class T, class W>
Json json_array_of(const std::vector<T>& items, W&& write) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(write(item));
  return out;
}

}  // namespace varu::core::json
