// What a ping yields: `PingResult`, the failure kinds that can stand in it,
// and the readers that fill it from a server's answer (the modern status
// JSON, a legacy kick). Outside text is cleaned, not trusted: wrong-typed
// keys are skipped one by one, names lose their formatting codes and are
// cut, the sample is capped at 20 names, and a favicon is kept only when it
// is a 64x64 PNG.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "online/ping/chat_text.h"
#include "online/ping/codec.h"

namespace varu::online {

struct ServerVersion {
  std::string name;
  std::int32_t protocol = 0;
  bool operator==(const ServerVersion&) const = default;
};

struct ServerPlayers {
  std::int64_t online = 0;
  std::int64_t max = 0;
  std::optional<std::vector<std::string>> sample;  // 1 to 20 names
  bool operator==(const ServerPlayers&) const = default;
};

// The useful part of a status JSON.
struct ServerStatus {
  std::vector<TextRun> motd;
  std::optional<ServerVersion> version;
  std::optional<std::string> favicon_data_url;
  std::optional<ServerPlayers> players;
};

// The failure kinds, numbered as the ping service tests them; `kNoFailure`
// (8) is a success.
enum class PingFailure : std::uint8_t {
  InvalidAddress = 0,
  UnknownHost = 1,
  CantResolve = 2,
  Offline = 3,
  CantReach = 4,
  NoResponse = 5,
  TimedOut = 6,
  InvalidResponse = 7,
};
inline constexpr std::uint8_t kNoFailure = 8;

// "Invalid address", "Unknown host", ... and "invalid", "unknown_host", ...
std::string_view ping_failure_message(PingFailure kind);
std::string_view ping_failure_code(PingFailure kind);

struct PingResult {
  std::string address;
  bool online = false;
  bool legacy = false;
  std::optional<ServerVersion> version;
  std::optional<std::vector<TextRun>> motd;  // absent when it has no runs
  std::optional<std::string> favicon_data_url;
  std::optional<ServerPlayers> players;
  std::optional<std::uint32_t> latency_ms;
  std::optional<std::string> error;
  std::optional<std::string> error_code;
};

// The failure result: address, message and code, everything else absent.
PingResult failure_ping_result(std::string address, PingFailure kind);
// A copy under another address text.
PingResult with_address(const PingResult& result, std::string address);

// Reads a status JSON; the error is the JSON reader's text, or "status is
// not an object".
core::TextResult<ServerStatus> read_server_status(std::string_view json_text);

// The result of a legacy reply: online and legacy, no latency.
PingResult legacy_ping_result(std::string address, const LegacyReply& reply);

// The favicon of a status: the data URL with its line feeds removed, when it
// starts with "data:image/png;base64," and its payload passes
// `check_png_favicon`.
std::optional<std::string> favicon_data_url(std::string_view favicon);
// True when the Base64 payload (strict standard alphabet) decodes to a PNG
// of 64x64 pixels: signature, IHDR first, the end chunk last.
bool check_png_favicon(std::string_view base64_payload);
// The data URL of a stored icon's Base64 text (a `servers.dat` entry's),
// when it passes `check_png_favicon`.
std::optional<std::string> icon_data_url(std::string_view base64_payload);

// Up to 20 names of a status's player sample, codes removed, each cut to 64
// characters; elements without a string `name` are skipped.
std::vector<std::string> player_sample_names(const core::json::Value& sample);

}  // namespace varu::online
