// JSON read from files inside jars and packs, which are often not quite
// JSON: a byte order mark in front, raw line breaks or tabs inside strings,
// keys given twice (the last one wins).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/document.h"

namespace varu::content {

// Parses `bytes` (a leading UTF-8 byte order mark dropped); when that fails,
// parses a copy with every byte below 0x21 made a space. Gives the first
// error when both fail. Objects come out as sorted maps: members in
// ascending byte order of their keys, a repeated key once with its last
// value.
core::json::Read<core::json::Document> parse_json_lenient(std::string_view bytes);

// A string as a one-element list, an array's string elements in order
// (other elements skipped), anything else or nothing as an empty list.
std::vector<std::string> json_text_list(const std::optional<core::json::Value>& value);

// An array's elements, an object's members (repeats included); empty for
// any other value. Owned lists: safe to loop over directly.
std::vector<core::json::Value> json_elements(const core::json::Value& value);
std::vector<core::json::Member> json_members(const core::json::Value& value);

// The member's text when it is a string, else nothing.
std::optional<std::string> json_string(const std::optional<core::json::Value>& value);

}  // namespace varu::content
