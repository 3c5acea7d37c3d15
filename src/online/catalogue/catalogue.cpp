#include "online/catalogue/catalogue.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/async/clock.h"
#include "core/async/runtime.h"
#include "core/http/json.h"
#include "core/log.h"
#include "core/sys.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "online/catalogue/builtin.h"

namespace varu::online {

namespace {

constexpr std::string_view kTarget = "varu_online::catalogue";

namespace async = core::async;
namespace json = core::json;

template <class R>
struct ListTraits;

template <>
struct ListTraits<NewsItem> {
  static constexpr VaruListKind kKind = VaruListKind::News;
  static constexpr std::string_view kBase = "news";
  static constexpr std::string_view kKey = "news";
  static constexpr std::size_t kLimit = 100;
  static std::optional<NewsItem> next(ListCursor& c, std::size_t&) { return next_news_item(c); }
  static void order(std::vector<NewsItem>& list) {
    std::ranges::stable_sort(list,
                             [](const NewsItem& a, const NewsItem& b) { return a.published_at > b.published_at; });
  }
  static nlohmann::ordered_json write(const NewsItem& n) { return write_news_item(n); }
};

template <>
struct ListTraits<VaruGame> {
  static constexpr VaruListKind kKind = VaruListKind::Games;
  static constexpr std::string_view kBase = "games";
  static constexpr std::string_view kKey = "games";
  static constexpr std::size_t kLimit = 24;
  static std::optional<VaruGame> next(ListCursor& c, std::size_t&) { return next_varu_game(c); }
  static void order(std::vector<VaruGame>&) {}
  static nlohmann::ordered_json write(const VaruGame& g) { return write_varu_game(g); }
};

template <>
struct ListTraits<StoreItem> {
  static constexpr VaruListKind kKind = VaruListKind::Store;
  static constexpr std::string_view kBase = "store";
  static constexpr std::string_view kKey = "items";
  static constexpr std::size_t kLimit = 60;
  static std::optional<StoreItem> next(ListCursor& c, std::size_t& wanted) { return next_store_item(c, wanted); }
  static void order(std::vector<StoreItem>& list) {
    std::ranges::stable_sort(list, [](const StoreItem& a, const StoreItem& b) {
      if (a.order != b.order) return a.order < b.order;
      return a.title < b.title;
    });
  }
  static nlohmann::ordered_json write(const StoreItem& s) { return write_store_item(s); }
};

// A games list counts only when it holds a game.
template <class R>
bool usable(const std::vector<R>& list) {
  return ListTraits<R>::kKind != VaruListKind::Games || !list.empty();
}

template <class R>
struct Cached {
  std::vector<R> list;
  std::chrono::milliseconds age{0};
};

template <class R>
bool is_fresh(const ServiceClient& api, const Cached<R>& cached) {
  return std::chrono::floor<std::chrono::seconds>(cached.age) < api.limits.fresh;
}

// The list a document holds under the kind's wrapper key, read, cleaned,
// capped and ordered; none when the document holds none.
template <class R>
std::optional<std::vector<R>> read_list_reply(const json::Value& document) {
  if (!document.is_object()) return std::nullopt;
  const auto array = document.find(ListTraits<R>::kKey);
  if (!array || !array->is_array()) return std::nullopt;
  auto elements = array->array();
  if (!elements) return std::nullopt;
  ListCursor cursor{std::move(*elements), 0};
  std::size_t wanted = ListTraits<R>::kLimit;
  std::vector<R> out;
  while (out.size() < ListTraits<R>::kLimit) {
    auto next = ListTraits<R>::next(cursor, wanted);
    if (!next) break;
    out.push_back(std::move(*next));
  }
  ListTraits<R>::order(out);
  return out;
}

// The cache document of a list: the wrapper key and the records in written
// form, every object's keys in byte order.
template <class R>
std::string cache_document(const std::vector<R>& list) {
  nlohmann::ordered_json written = nlohmann::ordered_json::array();
  for (const R& record : list) written.push_back(ListTraits<R>::write(record));
  // The generic value keeps every object's keys in byte order.
  nlohmann::json doc;
  doc[std::string(ListTraits<R>::kKey)] = nlohmann::json::parse(written.dump());
  return doc.dump();
}

// The cache file's list and age; none for a file that is missing, can't be
// read, isn't JSON or holds no usable list.
template <class R>
std::optional<Cached<R>> read_cached_list(const ServiceClient& api, std::string_view cache_name) {
  if (api.cache_dir.empty()) return std::nullopt;  // a client without a data folder has no cache
  const auto path = list_cache_path(api, cache_name);
  auto bytes = core::read_file_if_present(path);
  if (!bytes || !*bytes) return std::nullopt;
  std::error_code ec;
  const auto modified = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto written = std::chrono::file_clock::to_sys(modified);
  const auto now = async::Clock::current().wall();
  auto doc = json::Document::parse(**bytes);
  if (!doc) return std::nullopt;
  auto list = read_list_reply<R>(doc->root());
  if (!list || !usable(*list)) return std::nullopt;
  const auto age = now > written ? std::chrono::duration_cast<std::chrono::milliseconds>(now - written)
                                 : std::chrono::milliseconds(0);
  return Cached<R>{std::move(*list), age};
}

bool list_failed_recently(ListRefreshState& state, const CatalogueLimits& limits) {
  base::MutexLock lock(state.mutex);
  if (!state.last_failure) return false;
  return async::Clock::now() < *state.last_failure + limits.failure_block;
}

// The end of one refresh, in this order: the failure mark set or cleared,
// the running flag cleared, every waiter woken. Runs once, on every way
// out of the refresh (an unrun task's too, when its job is dropped).
class RefreshEnd {
 public:
  explicit RefreshEnd(std::shared_ptr<ListRefreshState> state) : state_(std::move(state)) {}
  RefreshEnd(const RefreshEnd&) = delete;
  RefreshEnd& operator=(const RefreshEnd&) = delete;
  ~RefreshEnd() { finish(false); }

  void finish(bool ok) {
    if (std::exchange(done_, true)) return;
    {
      base::MutexLock lock(state_->mutex);
      if (ok)
        state_->last_failure.reset();
      else
        state_->last_failure = async::Clock::now();
    }
    state_->in_flight.store(false);
    state_->done.notify_all();
  }

 private:
  std::shared_ptr<ListRefreshState> state_;
  bool done_ = false;
};

// One refresh: the list fetched, read and cached; none when that failed.
template <class R>
std::optional<std::vector<R>> varu_api_get_cached(const std::shared_ptr<ServiceClient>& api,
                                                  const std::string& cache_name, const std::string& query,
                                                  RefreshEnd& end) {
  if (!api->base || !api->http) return std::nullopt;
  const std::string url = fmt::format("{}/launcher/v1/{}{}", *api->base, ListTraits<R>::kBase, query);
  async::CancelToken cancel;
  auto request = async::spawn_blocking([api, url, cancel] { return core::http_get_body(*api->http, url, &cancel); });
  auto got = request.join(async::Until::timeout(api->limits.request));
  if (!got) {
    cancel.cancel();
    core::log::debug(kTarget, "Varu API {}: timed out", url);
    return std::nullopt;
  }
  if (!*got) {
    core::log::debug(kTarget, "Varu API {}: {}", url, got->error().to_string());
    return std::nullopt;
  }
  auto list = read_list_reply<R>((*got)->root());
  if (!list || !usable(*list)) {
    core::log::warn(kTarget, "Varu API {} sent no usable {}", url, ListTraits<R>::kBase);
    return std::nullopt;
  }
  if (auto written = core::write_atomic(list_cache_path(*api, cache_name), cache_document(*list)); !written)
    core::log::warn(kTarget, "couldn't cache the Varu {}: {}", cache_name, written.error().to_string());
  end.finish(true);
  return list;
}

template <class R>
using Refresh = async::JoinHandle<std::optional<std::vector<R>>>;

// Starts the refresh of a cache name, unless the API is off, the last one
// failed recently or one runs already.
template <class R>
Refresh<R> spawn_list_refresh(const std::shared_ptr<ServiceClient>& api, const std::string& cache_name,
                              const std::string& query, const std::shared_ptr<ListRefreshState>& state) {
  if (!api->base) return {};
  if (list_failed_recently(*state, api->limits)) return {};
  if (state->in_flight.exchange(true)) return {};
  auto end = std::make_shared<RefreshEnd>(state);
  return async::spawn_blocking([api, cache_name, query, end] {
    auto list = varu_api_get_cached<R>(api, cache_name, query, *end);
    end->finish(list.has_value());
    return list;
  });
}

// A fresh list within `limit`: from a refresh this call starts, or from the
// cache once another caller's refresh ended; none otherwise.
template <class R>
std::optional<std::vector<R>> fetch_list_now(const std::shared_ptr<ServiceClient>& api, const std::string& cache_name,
                                             const std::string& query, const std::shared_ptr<ListRefreshState>& state,
                                             std::chrono::milliseconds limit) {
  // Read before looking at the running flag, so an end in between still counts.
  const std::uint64_t seen = state->done.generation();
  const async::Deadline deadline = async::deadline_after(limit);
  if (auto refresh = spawn_list_refresh<R>(api, cache_name, query, state); refresh.valid()) {
    auto result = refresh.join(async::Until(deadline));
    if (!result) return std::nullopt;
    return std::move(*result);
  }
  if (state->in_flight.load() && !state->done.wait_after(seen, async::Until(deadline))) return std::nullopt;
  auto cached = read_cached_list<R>(*api, cache_name);
  if (cached && is_fresh(*api, *cached)) return std::move(cached->list);
  return std::nullopt;
}

template <class R>
std::vector<R> last_fallback() {
  if constexpr (ListTraits<R>::kKind == VaruListKind::Store) {
    return {};
  } else {
    const auto& builtin = builtin_catalogue();
    if (!builtin) return {};
    return read_list_reply<R>(builtin->root()).value_or(std::vector<R>());
  }
}

template <class R>
std::vector<R> varu_list_cached(const std::shared_ptr<ServiceClient>& api, bool wait) {
  std::string cache_name(ListTraits<R>::kBase);
  std::string query;
  if constexpr (ListTraits<R>::kKind == VaruListKind::Games) {
    const std::string language = api->language();
    query = "?lang=" + language;
    if (language != "en") cache_name += "." + language;
  } else if constexpr (ListTraits<R>::kKind == VaruListKind::News) {
    query = "?limit=100";
  }
  const auto state = api->map.with([&](auto& registry) {
    auto& entry = registry[cache_name];
    if (!entry) entry = std::make_shared<ListRefreshState>();
    return entry;
  });

  if (auto cached = read_cached_list<R>(*api, cache_name)) {
    if (is_fresh(*api, *cached)) return std::move(cached->list);
    if (wait) {
      auto fetched = fetch_list_now<R>(api, cache_name, query, state, api->limits.wait);
      return fetched ? std::move(*fetched) : std::move(cached->list);
    }
    // The refresh holds the catalogue it fills and is one bounded fetch.
    spawn_list_refresh<R>(api, cache_name, query, state).detach();
    return std::move(cached->list);
  }
  if (auto fetched = fetch_list_now<R>(api, cache_name, query, state, wait ? api->limits.wait : api->limits.quick_wait))
    return std::move(*fetched);
  if (cache_name != ListTraits<R>::kBase)
    if (auto english = read_cached_list<R>(*api, ListTraits<R>::kBase)) return std::move(english->list);
  return last_fallback<R>();
}

}  // namespace

void ServiceClient::set_language(std::string_view language) {
  language_.set(core::is_language_tag(language) ? std::string(language) : std::string("en"));
}

namespace {

// "varu-api" in the data folder's `meta` for production, else
// "varu-api-staging" or "varu-api-local".
std::filesystem::path service_cache_dir(const std::filesystem::path& data_dir, core::ApiEnv env) {
  const std::string name =
      env == core::ApiEnv::Production ? std::string("varu-api") : "varu-api-" + std::string(core::name_of(env));
  return data_dir / "meta" / name;
}

}  // namespace

std::shared_ptr<ServiceClient> varu_api_new(std::optional<core::HttpClient> http, const std::filesystem::path& data_dir,
                                            std::optional<std::string> base, core::ApiEnv env, CatalogueLimits limits) {
  auto client = std::make_shared<ServiceClient>();
  client->cache_dir = service_cache_dir(data_dir, env);
  client->joined_path = data_dir / "varu-joined.json";
  if (base)
    while (base->ends_with('/')) base->pop_back();
  client->base = std::move(base);
  client->http = std::move(http);
  client->limits = limits;
  return client;
}

std::filesystem::path list_cache_path(const ServiceClient& api, std::string_view cache_name) {
  return api.cache_dir / (std::string(cache_name) + ".json");
}

std::vector<NewsItem> varu_news_list(const std::shared_ptr<ServiceClient>& api, bool wait) {
  return varu_list_cached<NewsItem>(api, wait);
}
std::vector<VaruGame> varu_games_catalogue(const std::shared_ptr<ServiceClient>& api, bool wait) {
  return varu_list_cached<VaruGame>(api, wait);
}
std::vector<StoreItem> varu_store_list(const std::shared_ptr<ServiceClient>& api, bool wait) {
  return varu_list_cached<StoreItem>(api, wait);
}

core::Result<VaruGameRef> find_varu_game(const std::shared_ptr<ServiceClient>& api, std::string_view id) {
  const auto unknown = [] {
    return core::fail(core::CoreError::area("varu_game_unknown", "This game isn't available in the launcher."));
  };
  if (!is_slug(id)) return unknown();
  for (const VaruGame& game : varu_games_catalogue(api, false)) {
    if (game.id != id) continue;
    if (game.coming_soon || game.address.empty())
      return core::fail(core::CoreError::area("varu_game_unavailable", fmt::format("{} isn't open yet.", game.name),
                                              {{"name", game.name}}));
    return VaruGameRef{game.id, game.name, game.address, game.game_version};
  }
  return unknown();
}

namespace {

bool is_joined_member(const std::string& id, const std::string& time) {
  return is_slug(id) && !time.empty() && time.size() <= 40 && time[0] >= '0' && time[0] <= '9';
}

}  // namespace

JoinedGames load_joined_games(const ServiceClient& api) {
  JoinedGames out;
  if (api.joined_path.empty()) return out;
  auto bytes = core::read_file_if_present(api.joined_path);
  if (!bytes || !*bytes) return out;
  auto doc = json::Document::parse(**bytes);
  if (!doc) return out;
  auto members = doc->root().object();
  if (!members) return out;
  for (const auto& member : *members) {
    auto time = member.value().string();
    if (!time) return {};
    out[std::string(member.key)] = std::move(*time);
  }
  std::erase_if(out, [](const auto& entry) { return !is_joined_member(entry.first, entry.second); });
  return out;
}

nlohmann::ordered_json joined_games_json(const JoinedGames& joined) { return nlohmann::ordered_json(joined); }

void record_game_joined(ServiceClient& api, std::string_view game_id) {
  auto guard = api.record_lock.lock(async::Until::forever());
  JoinedGames joined = load_joined_games(api);
  joined[std::string(game_id)] = core::now_rfc3339();
  const std::string text = joined_games_json(joined).dump(2);
  if (auto written = core::write_atomic(api.joined_path, text); !written)
    core::log::warn(kTarget, "couldn't record joining {}: {}", game_id, written.error().to_string());
}

}  // namespace varu::online
