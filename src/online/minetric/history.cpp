/*
 * Reads a history body into two parallel lists and writes them out again as JSON. Points are first
 * read into raw records with optional fields, so an absent value is accepted while a wrong type
 * fails the whole body. A second pass then drops the points whose time is unusable.
 */
#include "online/minetric/history.h"

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/util/time.h"
#include "online/minetric/server_record.h"

namespace varu::online {

namespace {

namespace json = core::json;

struct RawPoint {
  std::optional<std::string> at;
  std::optional<double> avg;
};

}  // namespace

}  // namespace varu::online

namespace varu::core::json {
// This must stand before decode_server_history, whose list of points needs it to read each
// element.
template <>
struct Reader<online::RawPoint> {
  static Read<online::RawPoint> read(const Value& v) {
    online::RawPoint p;
    VARU_TRY_VOID(read_record(v, {.name = "RawPoint", .positional = false},
                              {field("at", p.at), field("avg", p.avg)}));
    return p;
  }
};
}  // namespace varu::core::json

namespace varu::online {

core::Result<ServerHistory> decode_server_history(std::string_view body) {
  return json::read_document(body, "Minetric's history", [](const json::Value& v) -> json::Read<ServerHistory> {
    std::optional<std::string> range;
    std::optional<std::vector<RawPoint>> points;
    VARU_TRY_VOID(json::read_record(v, {.name = "RawHistory", .positional = false},
                                    {json::field("range", range), json::field("points", points)}));
    ServerHistory h;
    h.range = range.value_or("");
    for (const RawPoint& p : points.value_or(std::vector<RawPoint>{})) {
      // A missing or null time becomes "", which doesn't parse, so the point is dropped like one
      // with a malformed time.
      const auto at = core::parse_rfc3339(p.at.value_or(""));
      if (!at) continue;
      const std::int64_t ms = core::unix_ms_of(*at);
      // Compares with the last kept time, not the last read: 10:00, 09:00, 11:00 keeps 10:00 and
      // 11:00. Of two equal instants the first stays.
      if (!h.times.empty() && h.times.back() >= ms) continue;
      // Both lists grow only here, after both skips, which keeps them the same length.
      h.times.push_back(ms);
      h.players.push_back(to_count(p.avg));
    }
    return h;
  });
}

nlohmann::ordered_json write_server_history(const ServerHistory& history) {
  nlohmann::ordered_json players = nlohmann::ordered_json::array();
  // A default-constructed JSON value is null.
  for (const auto& p : history.players) players.push_back(p ? nlohmann::ordered_json(*p) : nlohmann::ordered_json());
  return nlohmann::ordered_json{{"range", history.range}, {"times", history.times}, {"players", std::move(players)}};
}

}  // namespace varu::online
