// The directory's record of one tracked server, cleaned for the front end.
//
// Minetric describes a server with one snake_case JSON object. Reading it is
// strict about form (a value of the wrong type or a repeated key fails the
// whole answer, null reads as the field's default) and lenient about content:
// every text, link, list and number is cleaned, cut, clamped or dropped on
// its own. Only a record without a valid id or address to join is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "core/json/document.h"

namespace varu::online {

struct TrackedServer {
  std::string id;
  std::string name;
  std::string address;  // the address to join, as the service wrote it (trimmed)
  std::string page_url;
  std::optional<std::string> icon_url;
  std::optional<std::string> website;
  std::vector<std::string> languages;
  std::optional<std::string> region;
  std::optional<std::string> country;
  std::vector<std::string> tags;
  bool verified = false;
  std::vector<std::string> flags;
  bool online = false;
  std::optional<std::uint32_t> players;
  std::optional<std::uint32_t> max_players;
  std::optional<std::string> version;
  std::optional<std::string> version_range;
  std::optional<std::string> motd;
  std::optional<std::uint32_t> peak_24h;
  std::optional<std::int64_t> change_24h;
  std::vector<std::optional<std::uint32_t>> hourly_24h;
  std::optional<std::string> read_at;
  std::optional<std::uint32_t> rank;
  bool operator==(const TrackedServer&) const = default;
};

struct MediaItem {
  std::string url;  // https
  std::optional<std::string> thumb_url;
  std::optional<std::string> title;
  bool operator==(const MediaItem&) const = default;
};

// A server's detail: its entry and what only the detail answer carries.
struct ServerDetail {
  TrackedServer server;
  std::optional<std::string> description;
  std::optional<std::string> discord;
  std::optional<std::string> store;
  std::optional<std::string> banner_url;
  std::vector<MediaItem> media;  // at most 24
  std::optional<std::uint32_t> record_peak;
  std::optional<std::string> record_at;
  std::optional<double> uptime_d1, uptime_d7, uptime_d30;  // 0 to 1
};

// The detail answer {"server": {...}}: a `Json` error ("Minetric's server")
// for a body not of its form, `InvalidData` "no id or address to join" for a
// server without them.
core::Result<ServerDetail> decode_server_detail(std::string_view body, std::string_view base_url);

// Reads one server object and converts it: a JSON error for a value of the
// wrong type or a repeated key, nothing for a record without a valid id or
// address to join. `base_url` (no trailing "/") makes the page link when
// the record has no usable one.
core::json::Read<std::optional<TrackedServer>> read_tracked_server(const core::json::Value& raw,
                                                                   std::string_view base_url);

// Outside text: control characters dropped (line feeds kept when asked),
// cut to `max_chars` characters, then trimmed; nothing when empty.
std::optional<std::string> clean_text(const std::optional<std::string>& text, std::size_t max_chars,
                                      bool keep_line_feeds);
// A web link with a host (http or https), at most 300 bytes, without white
// space or control characters: the trimmed text as it came, else nothing.
std::optional<std::string> clean_web_url(const std::optional<std::string>& text);
// A finite count from 0 up to (not including) 4294967295, rounded half away
// from zero; nothing otherwise.
std::optional<std::uint32_t> to_count(std::optional<double> value);

// The entry as the front end receives it (keys in the record's order).
nlohmann::ordered_json write_tracked_server(const TrackedServer& server);
// The detail: the entry's members, then description, discord, store,
// bannerUrl, media (left out when empty), record and uptime (both always
// objects, `{}` when empty).
nlohmann::ordered_json write_server_detail(const ServerDetail& detail);
// Adds "change24h" as a JSON integer.
void write_change_24h(nlohmann::ordered_json& object, std::int64_t change);

}  // namespace varu::online
