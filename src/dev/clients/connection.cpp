/*
 * Turns the mod's connection file into changes of a test client's entry. The bytes pass a strict
 * JSON reader and then libcurl's URL parser, and only when both accept them is the entry touched:
 * first the endpoint, then the pid, the flags and the launch time, and last the state, which goes
 * out through the registry. The live view address is built with the same URL parser from clamped
 * settings. The boundary lookup works on a header text alone and needs neither.
 */
#include "dev/clients/connection.h"

#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "base/ascii.h"
#include "core/json/record.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "dev/clients/headless_clients.h"
#include "dev/clients/run_record.h"
#include "dev/clients/steward_sessions.h"
#include "dev/mcp/steward.h"
#include "dev/process/server_files.h"

namespace varu::dev {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Refusing positional input turns away an array such as ["u","t"]. Refusing repeats avoids having
// to choose between two values of one member, while skipping unknown members lets the mod write
// more than is read here.
json::Read<StewardConnection> read_connection(const json::Value& v) {
  StewardConnection c;
  VARU_TRY_VOID(json::read_record(v,
                                  {.name = "StewardConnection",
                                   .repeated = json::RepeatedFields::Refuse,
                                   .unknown = json::UnknownFields::Skip,
                                   .positional = false},
                                  {
                                      json::required("url", c.url),
                                      json::required("token", c.token),
                                      json::field("pid", c.pid),
                                      json::field("state", c.state),
                                  }));
  return c;
}

core::CoreError bad_url(std::string_view url, std::string_view why) {
  return core::CoreError::invalid_data("Steward's client-mcp.json", fmt::format("url {}: {}", url, why));
}

// `url` parsed by libcurl's URL API; `InvalidData` when it isn't a URL.
core::Result<UrlHandle> parse_url(std::string_view url) {
  // A string_view need not end in a NUL, which libcurl's C interface relies on, hence the copy. A
  // NUL inside would make libcurl see a shorter URL than the one given, so it is refused first.
  const std::string owned(url);
  if (owned.find('\0') != std::string::npos) return core::fail(bad_url(url, "a NUL byte in the URL"));
  UrlHandle h(curl_url(), &curl_url_cleanup);
  if (!h) return core::fail(bad_url(url, "out of memory"));
  // The flag admits schemes that this libcurl can't transfer, so the check is about the URL's form
  // and not about whether it can be fetched.
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return core::fail(bad_url(url, curl_url_strerror(rc)));
  return h;
}

// The state a reported `state` text gives, if any.
std::optional<ClientState> reported_state(std::string_view state, ClientState current) {
  if (state == "starting") return ClientState::Launching;
  // Disconnected has to map to itself: with InGame alone in the test, a second "menu" report after
  // a game would turn Disconnected back into Menu.
  if (state == "menu")
    return current == ClientState::InGame || current == ClientState::Disconnected ? ClientState::Disconnected
                                                                                   : ClientState::Menu;
  if (state == "joining") return ClientState::Joining;
  if (state == "in_game") return ClientState::InGame;
  if (state == "stopped") return ClientState::Stopping;
  return std::nullopt;
}

}  // namespace

core::Result<StewardConnection> read_client_connection_json(std::string_view bytes, std::string_view context) {
  return json::read_document(bytes, context, read_connection);
}

void read_client_connection(TestClientRegistry& registry, TestClient& client, core::HttpClient http) {
  // With an empty folder the path below would be relative, and a file in the bench's own working
  // folder would be read.
  if (client.dir().empty()) return;
  const fs::path file = fs::path(client.dir()) / kClientConnectionFile;
  auto bytes = core::read_whole_file(file);
  if (!bytes) return;
  auto conn = read_client_connection_json(*bytes, file.string());
  // The parsed URL is dropped, as only its validity counts here. The check stands before the first
  // change so that a bad URL also leaves pid, flags and state alone.
  if (!conn || !parse_url(conn->url)) return;

  const auto cached = client.connection();
  // An unchanged url keeps the cached object and the sessions it holds. On a change a new object
  // is put in its place, and whoever still holds the old pointer keeps the old one alive.
  if (!cached || cached->url() != conn->url)
    client.set_connection(std::make_shared<StewardSessions>(conn->url, conn->token, "client", std::move(http)));
  // A reported pid counts only when that process works in the client's
  // folder: a stop signals its group.
  if (conn->pid && *conn->pid != 0 && *conn->pid != client.pid() && process_runs_in(*conn->pid, client.dir()))
    client.set_pid(*conn->pid);
  // The flags are set before the state is announced below, so a listener that looks at them finds
  // them up to date.
  if (conn->state == "stopped") client.mark_reported_stopped();
  if (conn->state == "joining") client.mark_joined();

  const auto next = reported_state(conn->state, client.state());
  if (!next) return;
  if (*next == ClientState::InGame) {
    // The times are unsigned, so a start later than now would wrap round to a huge number; it
    // counts as 0 instead. A client started 5000 ms ago gets 5000. This runs at every "in_game"
    // report, and the client keeps the first value.
    const std::uint64_t now = core::now_unix_ms();
    client.record_launch_ms(now > client.started_ms() ? now - client.started_ms() : 0);
  }
  set_client_state(registry, client, *next);
}

LiveViewSettings bounded_live_view(LiveViewSettings s) {
  s.fps = std::clamp<std::uint32_t>(s.fps, 1, 30);
  s.width = std::clamp<std::uint32_t>(s.width, 160, 1920);
  s.quality = std::clamp<std::uint32_t>(s.quality, 30, 95);
  return s;
}

core::Result<std::string> live_view_url(std::string_view url, LiveViewSettings settings) {
  auto h = parse_url(url);
  if (!h) return core::fail(std::move(h).error());
  const LiveViewSettings b = bounded_live_view(settings);
  const std::string query = fmt::format("fps={}&width={}&quality={}", b.fps, b.width, b.quality);
  if (CURLUcode rc = curl_url_set(h->get(), CURLUPART_PATH, "/stream", 0); rc != CURLUE_OK)
    return core::fail(bad_url(url, curl_url_strerror(rc)));
  if (CURLUcode rc = curl_url_set(h->get(), CURLUPART_QUERY, query.c_str(), 0); rc != CURLUE_OK)
    return core::fail(bad_url(url, curl_url_strerror(rc)));
  char* out = nullptr;
  if (CURLUcode rc = curl_url_get(h->get(), CURLUPART_URL, &out, 0); rc != CURLUE_OK || out == nullptr)
    return core::fail(bad_url(url, curl_url_strerror(rc)));
  // The text belongs to libcurl and must go back through curl_free, so it is copied first.
  std::string text(out);
  curl_free(out);
  return text;
}

std::optional<std::string> stream_boundary(std::string_view content_type) {
  // The search starts behind the first semicolon, so the media type is never taken for a
  // parameter: "boundary=x" alone gives none.
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    const std::size_t from = at + 1;
    // The next semicolon is found before any `continue`, so a skipped piece still moves the loop
    // on. For the last piece it is npos, which ends the loop.
    at = content_type.find(';', from);
    const std::string_view piece =
        content_type.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    if (!base::equal_ignoring_ascii_case(base::trim_ascii_space(piece.substr(0, eq)), "boundary")) continue;
    std::string_view value = base::trim_ascii_space(piece.substr(eq + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    // An empty value doesn't end the search: in `x; boundary=""; boundary=second` the second
    // parameter wins.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

}  // namespace varu::dev
