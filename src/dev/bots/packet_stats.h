// The packet statistics of one bot, read from the result of its Steward's
// `packets_stats` tool: keep-alive round trips, the stalls of at least the
// threshold with their count, packet and byte counts, and the tool's text.
// The result is read tolerantly, trying in turn its structured content, its
// text as a JSON object, and the text's lines read with patterns; whatever
// isn't found stays absent, and reading never fails.
//
// Objects are visited in ascending byte order of their keys. The recorder's
// own layout (top-level "gaps" and "keep_alive" objects) is read by its exact
// key names; any other document by a search over folded keys (ASCII letters
// and digits only, lower case: "Keep-Alive" -> "keepalive").
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dev/bots/report.h"

namespace varu::dev {

using Json = nlohmann::ordered_json;

// `result` is the tool call's result; a duration of at least `threshold_ms`
// counts as a stall.
PacketStats read_packet_stats(const Json& result, std::uint64_t threshold_ms);

// The key without its characters other than ASCII letters and digits, in
// lower case.
std::string fold_key(std::string_view key);

// Depth first from `value`: at an object, the value of the first entry (in
// key order) that passes `test` (given the folded key and the value); only
// when none does, the first answer found below its entries' values, in key
// order; at a list, the first found below its elements.
const Json* find_value_by_key(const Json& value, const std::function<bool(std::string_view, const Json&)>& test);

// The number under the first direct entry of an object (key order) whose
// folded key passes `test` and whose value is a number.
std::optional<double> number_under_key(const Json& value, const std::function<bool(std::string_view)>& test);

// Group 1 of the first match of `pattern` in `text` read as a decimal
// number; none without a match or a number.
std::optional<double> capture_number(std::string_view pattern, std::string_view text);

}  // namespace varu::dev
