// A tracked server's history as the directory answers it: the range text
// and two parallel lists for the chart, strictly increasing instants (Unix
// milliseconds) and one count or null each. Points whose time doesn't parse
// (an RFC 3339 date-time with an offset) or doesn't move forward are dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"

namespace varu::online {

struct ServerHistory {
  std::string range;
  std::vector<std::int64_t> times;
  std::vector<std::optional<std::uint32_t>> players;
  bool operator==(const ServerHistory&) const = default;
};

// The history of a body; a `Json` error ("Minetric's history") for a body
// that isn't the answer's form (a repeated key, a wrong type, trailing text,
// a point that isn't an object).
core::Result<ServerHistory> decode_server_history(std::string_view body);

// {"range", "times", "players"}, absent counts as null.
nlohmann::ordered_json write_server_history(const ServerHistory& history);

}  // namespace varu::online
