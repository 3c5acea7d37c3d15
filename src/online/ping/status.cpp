/*
 * Turns what a server sent, or the kind of failure, into the result types of the ping.
 * read_server_status parses a JSON status and legacy_ping_result converts an already parsed legacy
 * reply. Parts of the JSON are judged one by one: a helper returns nullopt for a part it can't
 * use, and the rest of the status is kept. Icons pass through check_png_favicon before they become
 * data URLs, whether they arrive with the prefix or as bare Base64.
 */
#include "online/ping/status.h"

#include <array>

#include "base/base64.h"
#include "core/util/utf8.h"

namespace varu::online {

namespace {

namespace json = core::json;

struct FailureText {
  std::string_view message;
  std::string_view code;
};

// Indexed by the numeric value of PingFailure, so the rows must stay in the order of that enum.
// Codes are not unique: "invalid" and "unknown_host" each cover two messages, and only the message
// tells them apart.
constexpr std::array<FailureText, 8> kFailures{{
    {"Invalid address", "invalid"},
    {"Unknown host", "unknown_host"},
    {"Can't resolve address", "unknown_host"},
    {"Offline", "refused"},
    {"Can't reach server", "offline"},
    {"No response", "no_response"},
    {"Timed out", "timeout"},
    {"Invalid response", "invalid"},
}};

constexpr std::string_view kPngPrefix = "data:image/png;base64,";
constexpr std::size_t kMaxSample = 20;
constexpr std::size_t kMaxSampleName = 64;

// Both counts are needed or the whole block is dropped, while an unusable sample only leaves the
// sample unset.
std::optional<ServerPlayers> read_players(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  auto online = v.find("online");
  auto max = v.find("max");
  if (!online || !max) return std::nullopt;
  auto on = online->integer<std::int64_t>();
  auto mx = max->integer<std::int64_t>();
  if (!on || !mx) return std::nullopt;
  ServerPlayers players{.online = *on, .max = *mx};
  if (auto sample = v.find("sample"); sample && sample->is_array()) {
    auto names = player_sample_names(*sample);
    if (!names.empty()) players.sample = std::move(names);
  }
  return players;
}

std::optional<ServerVersion> read_version(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  auto name = v.find("name");
  auto protocol = v.find("protocol");
  if (!name || !name->is_string() || !protocol) return std::nullopt;
  auto p = protocol->integer<std::int32_t>();
  if (!p) return std::nullopt;
  const std::string stripped = strip_formatting_codes(name->string().value_or(""));
  return ServerVersion{.name = std::string(core::trim_unicode(stripped)), .protocol = *p};
}

}  // namespace

std::string_view ping_failure_message(PingFailure kind) { return kFailures[static_cast<std::size_t>(kind)].message; }
std::string_view ping_failure_code(PingFailure kind) { return kFailures[static_cast<std::size_t>(kind)].code; }

PingResult failure_ping_result(std::string address, PingFailure kind) {
  PingResult r;
  r.address = std::move(address);
  r.error = std::string(ping_failure_message(kind));
  r.error_code = std::string(ping_failure_code(kind));
  return r;
}

PingResult with_address(const PingResult& result, std::string address) {
  PingResult copy = result;
  copy.address = std::move(address);
  return copy;
}

std::vector<std::string> player_sample_names(const json::Value& sample) {
  std::vector<std::string> names;
  auto items = sample.array();
  if (!items) return names;
  for (const json::Value& item : *items) {
    // The limit counts accepted names, not entries: if the first 3 of 25 entries are malformed and
    // the rest are good, entries 4 to 23 are returned.
    if (names.size() >= kMaxSample) break;
    if (!item.is_object()) continue;
    auto name = item.find("name");
    if (!name || !name->is_string()) continue;
    // Formatting codes are removed before the cut, so they don't use up the name's 64 characters.
    names.push_back(std::string(core::utf8_first_chars(strip_formatting_codes(name->string().value_or("")), kMaxSampleName)));
  }
  return names;
}

// Accepts a payload that decodes to bytes with the fixed start and end and a size of 64 by 64 in
// the header; the pixel data isn't decoded.
bool check_png_favicon(std::string_view base64_payload) {
  auto bytes = base::base64_decode_strict(base64_payload);
  if (!bytes) return false;
  static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr std::array<std::uint8_t, 12> kEnd{0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  const auto& b = *bytes;
  // At least 24 + 12 = 36 bytes: this keeps the reads up to b[23] and the comparison with the tail
  // in range, so it must come before them.
  if (b.size() < 24 + kEnd.size()) return false;
  if (!std::equal(kSignature.begin(), kSignature.end(), b.begin())) return false;
  if (!std::equal(kEnd.begin(), kEnd.end(), b.end() - kEnd.size())) return false;
  if (b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') return false;
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
  };
  // PNG stores the width at offset 16 and the height at 20, high byte first, so 64 is the bytes 0,
  // 0, 0, 64.
  return be32(16) == 64 && be32(20) == 64;
}

std::optional<std::string> favicon_data_url(std::string_view favicon) {
  if (!favicon.starts_with(kPngPrefix)) return std::nullopt;
  std::string payload;
  payload.reserve(favicon.size() - kPngPrefix.size());
  // Line feeds are dropped before the strict decode, and the returned URL is built from the
  // payload without them.
  for (char c : favicon.substr(kPngPrefix.size()))
    if (c != '\n') payload.push_back(c);
  if (!check_png_favicon(payload)) return std::nullopt;
  return std::string(kPngPrefix) + payload;
}

std::optional<std::string> icon_data_url(std::string_view base64_payload) {
  if (!check_png_favicon(base64_payload)) return std::nullopt;
  return std::string(kPngPrefix) + std::string(base64_payload);
}

// Only text that doesn't parse or a root that isn't an object is an error; an empty object gives a
// ServerStatus with its defaults.
core::TextResult<ServerStatus> read_server_status(std::string_view json_text) {
  auto doc = json::Document::parse(json_text);
  if (!doc) return std::unexpected(doc.error().text());
  const json::Value root = doc->root();
  if (!root.is_object()) return std::unexpected("status is not an object");
  ServerStatus status;
  if (auto description = root.find("description")) {
    TextRunList list;
    walk_component(list, *description, TextStyle{}, 0);
    status.motd = finish_text_runs(list);
  }
  if (auto players = root.find("players")) status.players = read_players(*players);
  if (auto version = root.find("version")) status.version = read_version(*version);
  if (auto favicon = root.find("favicon"); favicon && favicon->is_string())
    status.favicon_data_url = favicon_data_url(favicon->string().value_or(""));
  return status;
}

PingResult legacy_ping_result(std::string address, const LegacyReply& reply) {
  PingResult r;
  r.address = std::move(address);
  r.online = true;
  r.legacy = true;
  // A version needs both parts, so a reply with just one of them gets no version here.
  if (reply.version_name && reply.protocol)
    r.version = ServerVersion{.name = strip_formatting_codes(*reply.version_name), .protocol = *reply.protocol};
  TextRunList list;
  append_legacy_text(list, reply.motd, TextStyle{});
  auto runs = finish_text_runs(list);
  if (!runs.empty()) r.motd = std::move(runs);
  r.players = ServerPlayers{.online = reply.online, .max = reply.max};
  return r;
}

}  // namespace varu::online
