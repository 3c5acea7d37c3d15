// The maker's three lists (news, its games, the store), served cache-first
// by the service client:
//
// - Each list is kept as a file "<cache name>.json" in the client's cache
//   folder: the last good copy, fresh while younger than 10 minutes. A stale
//   copy is answered at once and refreshed in the background; a caller that
//   waits gives the service up to 10 s, one that doesn't 1.5 s when there is
//   no copy at all.
// - At most one refresh per cache name runs at a time (claimed by one atomic
//   swap); a failed one blocks the next for 5 minutes. Its end (the failure
//   mark, then the running flag, then the waiters woken) runs on every way
//   out of the task.
// - With neither service nor cache, games fall back to the English cache at
//   any age, then to the built-in games; news and store to empty lists.
// - `find_varu_game` looks a playable game up by id for the play commands.
//
// Nothing in the list path fails towards the caller.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/guarded.h"
#include "base/thread_annotations.h"
#include "core/async/join_handle.h"
#include "core/async/mutex.h"
#include "core/async/notifier.h"
#include "core/error.h"
#include "core/http/client.h"
#include "core/settings.h"
#include "online/catalogue/records.h"

namespace varu::online {

// The time limits of the catalogue; tests shrink them.
struct CatalogueLimits {
  std::chrono::milliseconds request{10'000};         // one request to the service
  std::chrono::milliseconds wait{10'000};            // a caller that waits
  std::chrono::milliseconds quick_wait{1'500};       // a caller that doesn't, with no cache
  std::chrono::milliseconds fresh{600'000};          // a cache file younger than this is fresh
  std::chrono::milliseconds failure_block{300'000};  // no refresh this long after a failure
};

// The refresh of one cache name: woken once at the end of each refresh,
// when the last one failed (monotonic), and whether one runs.
struct ListRefreshState {
  core::async::Notifier done;
  base::Mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> last_failure VARU_GUARDED_BY(mutex);
  std::atomic<bool> in_flight{false};
};

// The client of the maker's service API (games, news, store, joined games):
// its cache folder, the joined-games record and the lock of its updates,
// the base URL (none while the service is off), the shared HTTP client, the
// language its requests carry ("en" until the front end names one), the
// refresh registry (cache name to its refresh) and the time limits.
struct ServiceClient {
  std::filesystem::path cache_dir;
  std::filesystem::path joined_path;
  std::optional<std::string> base;
  std::optional<core::HttpClient> http;
  core::async::Mutex<std::monostate> record_lock;
  base::Guarded<std::map<std::string, std::shared_ptr<ListRefreshState>>> map;
  CatalogueLimits limits;

  // A text that is no language tag is stored as "en".
  void set_language(std::string_view language);
  std::string language() const { return language_.get(); }

 private:
  base::Guarded<std::string> language_{"en"};
};

// The client for the data folder, base (trailing "/" removed) and
// environment.
std::shared_ptr<ServiceClient> varu_api_new(std::optional<core::HttpClient> http, const std::filesystem::path& data_dir,
                                            std::optional<std::string> base, core::ApiEnv env,
                                            CatalogueLimits limits = {});

enum class VaruListKind { News, Games, Store };

// The three lists, cache-first (above). `wait` lets a caller wait for a
// fresh list when the cached one is stale or missing.
std::vector<NewsItem> varu_news_list(const std::shared_ptr<ServiceClient>& api, bool wait);
std::vector<VaruGame> varu_games_catalogue(const std::shared_ptr<ServiceClient>& api, bool wait);
std::vector<StoreItem> varu_store_list(const std::shared_ptr<ServiceClient>& api, bool wait);

// The cache file of a cache name ("games.de" is games.de.json).
std::filesystem::path list_cache_path(const ServiceClient& api, std::string_view cache_name);

// What the play commands take of a catalogue game.
struct VaruGameRef {
  std::string id;
  std::string name;
  std::string address;
  std::string game_version;
};

// The playable game `id`: `varu_game_unknown` for an id that is no slug
// (before any request or cache read) or that the catalogue lacks,
// `varu_game_unavailable` "{} isn't open yet." (param `name`) for a game
// coming soon or without an address.
core::Result<VaruGameRef> find_varu_game(const std::shared_ptr<ServiceClient>& api, std::string_view id);

// The joined-games record, "varu-joined.json" in the data folder: each
// catalogue game played, by id (1 to 32 of a-z, 0-9, "_", "-"), with the
// RFC 3339 time of its last play (1 to 40 characters, a digit first), in
// byte order of the ids.
using JoinedGames = std::map<std::string, std::string>;

// The record; a file that is missing or isn't an object of strings reads as
// empty, and invalid members are left out. Reads without the lock.
JoinedGames load_joined_games(const ServiceClient& api);
// The record as written and answered: {id: time} in byte order of the ids.
nlohmann::ordered_json joined_games_json(const JoinedGames& joined);
// Sets the game's time to now and rewrites the file (two-space JSON), under
// the record lock from the read to the end of the write. A failed write is
// only a warning.
void record_game_joined(ServiceClient& api, std::string_view game_id);

}  // namespace varu::online
