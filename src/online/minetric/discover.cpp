/*
 * Turns the directory commands into client fetches: each checks or normalizes its input, builds a
 * query or URL, and hands a decoder to the client. Server entries then get their version label
 * before they are returned. List queries with several tags take a separate path that can fall back
 * to one tag and filter the page locally, remembering the refusal in the client's
 * `single_tag_only`.
 */
#include "online/minetric/discover.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "game/meta/protocol.h"
#include "online/minetric/server_list.h"
#include "online/server_address.h"

namespace varu::online {

namespace {

using namespace std::chrono_literals;

// Run before an id is formatted into a URL path, so text that isn't an id never becomes part of a
// request.
core::Status check_server_id(std::string_view id) {
  if (is_server_id(id)) return {};
  return core::fail(core::CoreError::invalid_input(fmt::format("\"{}\" isn't a Minetric server id.", id)));
}

}  // namespace

// Also serves as the check that a range is valid: `discover_history` refuses whatever gives
// nothing here.
std::optional<std::chrono::seconds> history_range_fresh(std::string_view range) {
  static constexpr std::array<std::pair<std::string_view, std::chrono::seconds>, 6> kRanges{{
      {"24h", 300s},
      {"7d", 900s},
      {"30d", 3600s},
      {"90d", 3600s},
      {"1y", 21600s},
      {"all", 21600s},
  }};
  for (const auto& [name, fresh] : kRanges)
    if (name == range) return fresh;
  return std::nullopt;
}

void apply_version_label(TrackedServer& server) {
  const auto label = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    return game::protocol_versions_label(std::string_view(*text), std::nullopt);
  };
  auto from_range = label(server.version_range);
  // The field is overwritten even when neither text gives a label, so the raw range text never
  // remains in it.
  server.version_range = from_range ? std::move(from_range) : label(server.version);
}

namespace {

bool refused_query(const core::CoreError& error) {
  const auto* network = error.get<core::NetworkError>();
  return network && network->status == 400;
}

// Needs at least one tag in `query`, since `resize(1)` on an empty list would add an empty tag;
// `list_servers` calls it only with two or more.
core::Result<MinetricAnswer<ServerPage>> list_by_first_tag(MinetricClient& client, const ServerQuery& query,
                                                           bool refresh) {
  ServerQuery one = query;
  one.tags.resize(1);
  auto answer = VARU_TRY(minetric_list_servers(FetchKind::List, client, one, refresh));
  // Checks against the full `query`, not `one`: asked for tags "a" and "b", the directory filters
  // by "a" and this drops servers lacking "b". A page can thus hold fewer servers than the
  // directory sent, even none.
  std::erase_if(answer.data.servers, [&](const TrackedServer& s) {
    return std::ranges::any_of(query.tags, [&](const std::string& tag) { return std::ranges::find(s.tags, tag) == s.tags.end(); });
  });
  return answer;
}

core::Result<MinetricAnswer<ServerPage>> list_servers(MinetricClient& client, const ServerQuery& query, bool refresh) {
  if (query.tags.size() < 2) return minetric_list_servers(FetchKind::List, client, query, refresh);
  if (!client.single_tag_only.load()) {
    auto answer = minetric_list_servers(FetchKind::List, client, query, refresh);
    // Only a 400 leads to the fallback; other errors, such as a timeout or a pacing wait, say
    // nothing about tags and are returned as they are.
    if (answer || !refused_query(answer.error())) return answer;
    // Threads that race here may each meet one refusal, but they all store the same value.
    client.single_tag_only.store(true);
  }
  return list_by_first_tag(client, query, refresh);
}

}  // namespace

core::Result<MinetricAnswer<ServerPage>> discover_servers(MinetricClient& client, const ServerQuery& query,
                                                          bool refresh) {
  auto answer = VARU_TRY(list_servers(client, query, refresh));
  for (auto& server : answer.data.servers) apply_version_label(server);
  return answer;
}

core::Result<MinetricAnswer<std::optional<TrackedServer>>> discover_find(MinetricClient& client,
                                                                         std::string_view address) {
  const auto parsed = parse_server_address(address);
  if (!parsed)
    return core::fail(core::CoreError::invalid_input(fmt::format("\"{}\" isn't a server address.", address)));
  // No fetch took place, so the time of this answer is the client's own clock.
  if (!normalize_server_address(parsed->host))
    return MinetricAnswer<std::optional<TrackedServer>>{std::nullopt, minetric_fetched_at(client.now_ms()),
                                                         std::nullopt};

  const std::string key = server_address_key(address);
  ServerQuery query;
  // The search uses the key up to its first ":", or the whole key when there is none, as `substr`
  // accepts `npos`. The loop below then compares whole keys.
  query.q = key.substr(0, key.find(':'));
  query.sort = ServerSort::Players;
  query.page = 1;
  auto page = VARU_TRY(minetric_list_servers(FetchKind::Lookup, client, query, false));

  // Data starts as null and stays so when no entry matches; that is a successful answer, with the
  // page's time and staleness.
  MinetricAnswer<std::optional<TrackedServer>> out{std::nullopt, std::move(page.fetched_at), std::move(page.stale)};
  for (auto& server : page.data.servers) {
    if (server_address_key(server.address) != key) continue;
    apply_version_label(server);
    out.data = std::move(server);
    break;
  }
  return out;
}

core::Result<MinetricAnswer<ServerDetail>> discover_server(MinetricClient& client, std::string_view id, bool refresh) {
  VARU_TRY_VOID(check_server_id(id));
  const std::string url = fmt::format("{}/v1/tracker/servers/{}", client.base_url(), id);
  auto answer = VARU_TRY(minetric_fetch<ServerDetail>(client, url, FetchKind::Detail, refresh, [&](std::string_view body) {
    return decode_server_detail(body, client.base_url());
  }));
  apply_version_label(answer.data.server);
  return answer;
}

core::Result<MinetricAnswer<ServerHistory>> discover_history(MinetricClient& client, std::string_view id,
                                                             std::string_view range, bool refresh) {
  // The range must be known before the URL is built, because it goes into the query text
  // unescaped.
  const auto fresh = history_range_fresh(range);
  if (!fresh) return core::fail(core::CoreError::invalid_input(fmt::format("\"{}\" isn't a history range.", range)));
  VARU_TRY_VOID(check_server_id(id));
  const std::string url = fmt::format("{}/v1/tracker/servers/{}/history?range={}", client.base_url(), id, range);
  // The range is part of the URL and so of the cache key: each range has its own copy and
  // lifetime, for example 300 s passed as 300'000 ms for "24h".
  return minetric_fetch<ServerHistory>(client, url, FetchKind::History, refresh, decode_server_history,
                                       std::chrono::duration_cast<std::chrono::milliseconds>(*fresh));
}

}  // namespace varu::online
