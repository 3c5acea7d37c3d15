// The directory's server list: the request's query pairs from the user's
// query (checked before anything is sent), the request URL, the page read
// from the answer, and the request itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "online/minetric/client.h"
#include "online/minetric/fetch_kind.h"
#include "online/minetric/server_record.h"

namespace varu::online {

enum class ServerSort { Players, Peak, Growth };

struct ServerQuery {
  std::optional<std::string> q;
  std::optional<std::string> language;
  std::optional<std::string> region;
  ServerSort sort = ServerSort::Players;
  std::vector<std::string> tags;
  std::optional<std::uint32_t> page;  // absent: 1
};

struct ServerPage {
  std::vector<TrackedServer> servers;
  std::uint32_t page = 1;
  std::uint32_t pages = 0;
  std::uint32_t total = 0;
};

bool is_language_code(std::string_view text);  // two lower-case ASCII letters
bool is_region_code(std::string_view text);    // 2 to 16 lower-case ASCII letters
bool is_tag(std::string_view text);            // 1 to 32 of a-z, 0-9 and "-"

// platform, sort, language, region, up to 10 tags, q (64 characters), page;
// `InvalidInput` for a bad language, region or tag (in that order) and for a
// page outside 1 to 10000.
core::Result<std::vector<std::pair<std::string, std::string>>> minetric_list_params(const ServerQuery& query);

// `base_url` + "/v1/tracker/servers" with the pairs form-encoded, in the URL
// parser's normalised form: the request URL and its cache key.
core::Result<std::string> minetric_list_url(std::string_view base_url, const ServerQuery& query);

// The page of an answer: entries without a valid id or address to join
// dropped (the service's `total` stays), page 0 read as 1. A `Json` error
// ("Minetric's servers") for a body not of the page's form.
core::Result<ServerPage> read_server_page(std::string_view body, std::string_view base_url);

// One page of the list through the client's cached, paced fetch: `List`
// for the directory list, `Lookup` for the search by address. A bad query
// fails before the cache or the network is touched.
core::Result<MinetricAnswer<ServerPage>> minetric_list_servers(FetchKind kind, MinetricClient& client,
                                                               const ServerQuery& query, bool refresh);

// {"servers", "page", "pages", "total"}.
nlohmann::ordered_json write_server_page(const ServerPage& page);

}  // namespace varu::online
