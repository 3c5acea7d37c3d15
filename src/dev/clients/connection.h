// The connection file the Steward client mod writes into a test client's
// folder, `config/steward/client-mcp.json`: where its MCP endpoint listens,
// the endpoint's bearer token, the game's process id and what the client is
// doing. The bench only reads it. Also the helpers of the live view that
// the mod streams from the same server: the stream's address and the
// boundary of its parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/http/client.h"
#include "core/http/factories.h"

namespace varu::dev {

class TestClient;
class TestClientRegistry;

// The file below a client's folder.
inline constexpr std::string_view kClientConnectionFile = "config/steward/client-mcp.json";

struct StewardConnection {
  std::string url;
  std::string token;
  std::optional<std::uint32_t> pid;
  std::string state;  // empty when absent; "stopped" once the client ended
};

// Reads one JSON object (white space around it allowed, nothing after it):
// `url` and `token` strings required ("missing field `{}`"), `pid` an
// unsigned 32-bit integer or null, `state` a string; a repeated member is
// "duplicate field `{}`", unknown members are skipped. Errors are `Json`
// errors with `context`.
core::Result<StewardConnection> read_client_connection_json(std::string_view bytes,
                                                            std::string_view context = "client-mcp.json");

// Takes the client's connection file into its entry. A file that can't be
// read, isn't a connection or whose `url` isn't a URL changes nothing.
// Otherwise: a new Steward endpoint (kind "client") unless the cached one
// has the same url (the token isn't compared); the file's pid when it isn't
// 0, differs from the entry's and its process runs in the client's folder;
// the flags of "joining"
// and "stopped"; the join time at the first "in_game"; then the state the
// report maps to ("starting" launching, "menu" disconnected after in_game
// else menu, "joining", "in_game", "stopped" stopping; other texts none)
// through `set_client_state`. Blocks on the file read (on the blocking
// pool); never fails.
void read_client_connection(TestClientRegistry& registry, TestClient& client,
                            core::HttpClient http = core::shared_http_client());

// The live view's settings as asked; `live_view_url` bounds them.
struct LiveViewSettings {
  std::uint32_t fps = 10;
  std::uint32_t width = 640;
  std::uint32_t quality = 70;
};

// The settings with fps in [1, 30], width in [160, 1920] and quality in
// [30, 95].
LiveViewSettings bounded_live_view(LiveViewSettings settings);

// `url` (a connection's) with its path replaced by "/stream" and its query
// by "fps={}&width={}&quality={}" of the bounded settings; scheme, host and
// port stay. A `url` that isn't a URL is `InvalidData` "Steward's
// client-mcp.json" / "url {}: {}" with the parser's text.
core::Result<std::string> live_view_url(std::string_view url, LiveViewSettings settings);

// The `boundary` parameter of a `Content-Type` header (name in any case,
// white space around the name and the value and double quotes around the
// value dropped); none when no parameter gives a non-empty one.
std::optional<std::string> stream_boundary(std::string_view content_type);

}  // namespace varu::dev
