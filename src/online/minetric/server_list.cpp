/*
 * Turns a user's query into a checked request URL, sends it through the client's fetch, and reads
 * the answer into a page. The query is checked while its pairs are collected, and the first bad
 * value ends the work with an error for the user. Reading is strict about types but skips single
 * entries that can't be used.
 */
#include "online/minetric/server_list.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/percent.h"
#include "core/json/record.h"
#include "core/util/url_parts.h"
#include "core/util/utf8.h"

namespace varu::online {

namespace {

namespace json = core::json;

// A value outside the enumerators is sent as "players". Without a default case, compilers can warn
// when a new sort has no text here.
std::string_view sort_text(ServerSort s) {
  switch (s) {
    case ServerSort::Players: return "players";
    case ServerSort::Peak: return "peak";
    case ServerSort::Growth: return "growth";
  }
  return "players";
}

}  // namespace

bool is_language_code(std::string_view t) {
  return t.size() == 2 && std::all_of(t.begin(), t.end(), base::is_ascii_lower);
}
bool is_region_code(std::string_view t) {
  return t.size() >= 2 && t.size() <= 16 && std::all_of(t.begin(), t.end(), base::is_ascii_lower);
}
bool is_tag(std::string_view t) {
  return !t.empty() && t.size() <= 32 && std::all_of(t.begin(), t.end(), [](char c) {
    return base::is_ascii_lower(c) || base::is_ascii_digit(c) || c == '-';
  });
}

core::Result<std::vector<std::pair<std::string, std::string>>> minetric_list_params(const ServerQuery& query) {
  // The pairs are always added in the same order. The URL built from them is also the cache key,
  // so a changed order would miss pages that are already stored.
  std::vector<std::pair<std::string, std::string>> pairs{{"platform", "minecraft_java"},
                                                         {"sort", std::string(sort_text(query.sort))}};
  // Adds one optional value: absent or blank adds nothing, a value of the wrong form fails, and
  // otherwise the trimmed text goes in, so " en " is sent as "en". The key doubles as the noun in
  // the message, as in "isn't a region".
  const auto add = [&](std::string_view key, const std::optional<std::string>& value,
                       bool (*valid)(std::string_view)) -> core::Status {
    if (!value) return {};
    const std::string_view trimmed = core::trim_unicode(*value);
    if (trimmed.empty()) return {};
    if (!valid(trimmed))
      return core::fail(core::CoreError::invalid_input(fmt::format("\"{}\" isn't a {} Minetric knows.", trimmed, key)));
    pairs.emplace_back(std::string(key), std::string(trimmed));
    return {};
  };
  VARU_TRY_VOID(add("language", query.language, is_language_code));
  VARU_TRY_VOID(add("region", query.region, is_region_code));
  // The cap counts positions, not accepted tags: a blank tag uses up one of the ten, and tags
  // after the tenth aren't even checked.
  for (std::size_t i = 0; i < query.tags.size() && i < 10; ++i) VARU_TRY_VOID(add("tag", query.tags[i], is_tag));
  // The search text has no required form. It is trimmed before it is cut, so outer spaces don't
  // use up the 64, and the cut counts characters instead of bytes.
  if (query.q) {
    const std::string_view trimmed = core::trim_unicode(*query.q);
    if (!trimmed.empty()) pairs.emplace_back("q", std::string(core::utf8_first_chars(trimmed, 64)));
  }
  // Only an absent page means 1; an explicit 0 is an error.
  const std::uint32_t page = query.page.value_or(1);
  if (page == 0 || page > 10000)
    return core::fail(core::CoreError::invalid_input(fmt::format("There is no page {}.", page)));
  pairs.emplace_back("page", std::to_string(page));
  return pairs;
}

core::Result<std::string> minetric_list_url(std::string_view base_url, const ServerQuery& query) {
  const std::string endpoint = std::string(base_url) + "/v1/tracker/servers";
  // The base is checked before the query, so a bad base is reported even when the query is bad
  // too.
  if (auto parsed = core::parse_url_parts(endpoint); !parsed)
    return core::fail(core::CoreError::invalid_input(fmt::format("Invalid Minetric URL ({}).", parsed.error())));
  auto pairs = VARU_TRY(minetric_list_params(query));
  std::string text = endpoint + "?";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) text += '&';
    // Encoding keeps a value inside its own pair: the "&" in "a&b" becomes %26 and can't start
    // another parameter.
    text += base::form_encode(pairs[i].first, base::kJavaFormMarks) + "=" + base::form_encode(pairs[i].second, base::kJavaFormMarks);
  }
  auto normal = core::normalized_url(text);
  if (!normal) return core::fail(core::CoreError::invalid_input(fmt::format("Invalid Minetric URL ({}).", normal.error())));
  return std::move(*normal);
}

core::Result<ServerPage> read_server_page(std::string_view body, std::string_view base_url) {
  return json::read_document(body, "Minetric's servers", [&](const json::Value& v) -> json::Read<ServerPage> {
    ServerPage page;
    std::optional<std::uint32_t> number, pages, total;
    VARU_TRY_VOID(json::read_record(
        v, {.name = "RawPage", .positional = false},
        {
            json::custom("servers",
                         [&](const json::Value& list) -> json::ReadStatus {
                           // A null list is read like a missing one, as no servers.
                           if (list.is_null()) return {};
                           auto items = VARU_TRY(list.array());
                           for (std::size_t i = 0; i < items.size(); ++i) {
                             auto server = read_tracked_server(items[i], base_url);
                             // Two outcomes are kept apart: an error means an entry of the wrong
                             // form and fails the whole page, with the entry's index added, while
                             // an empty result means an unusable entry, which is only skipped.
                             if (!server) return std::unexpected(std::move(server.error().in_element(i)));
                             if (*server) page.servers.push_back(std::move(**server));
                           }
                           return {};
                         }),
            json::field("page", number),
            json::field("pages", pages),
            json::field("total", total),
        }));
    // Missing, null and 0 all give page 1, since pages count from 1.
    page.page = number.value_or(0) == 0 ? 1 : *number;
    page.pages = pages.value_or(0);
    page.total = total.value_or(0);
    return page;
  });
}

core::Result<MinetricAnswer<ServerPage>> minetric_list_servers(FetchKind kind, MinetricClient& client,
                                                               const ServerQuery& query, bool refresh) {
  // Returns here on a bad query, before the fetch is called.
  const std::string url = VARU_TRY(minetric_list_url(client.base_url(), query));
  // The reader gets the base URL as well as the body, because each server's page link is built
  // from it.
  return minetric_fetch<ServerPage>(client, url, kind, refresh, [&client](std::string_view body) {
    return read_server_page(body, client.base_url());
  });
}

nlohmann::ordered_json write_server_page(const ServerPage& page) {
  nlohmann::ordered_json servers = nlohmann::ordered_json::array();
  for (const auto& s : page.servers) servers.push_back(write_tracked_server(s));
  return nlohmann::ordered_json{
      {"servers", std::move(servers)}, {"page", page.page}, {"pages", page.pages}, {"total", page.total}};
}

}  // namespace varu::online
