// The online side's managed state: the store of the join codes that links
// left for servers (its file and the lock every read and write of it takes),
// the Discord presence handle, which stays empty while presence isn't
// running, the application's one server pinger (its fixed configuration,
// built with the state in the set-up step), the service API client with the
// language its requests carry, and the queue of links waiting for the
// front end.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/play/presence.h"
#include "base/guarded.h"
#include "base/thread_annotations.h"
#include "core/async/mutex.h"
#include "core/http.h"
#include "core/settings.h"
#include "core/sys.h"
#include "online/ping/pinger.h"

namespace varu::app {

struct JoinCodeStore {
  std::filesystem::path path;
  core::async::Mutex<std::monostate> lock;
};

// The `deep_link` payloads that came before the front end was ready (at
// most 16, oldest first), the last link routed and when (for the repeat
// check), and whether the front end is ready (set once). The mutex is held
// only for this bookkeeping.
struct DeepLinkQueue {
  static constexpr std::size_t kMaxPending = 16;
  base::Mutex mutex;
  std::deque<std::string> pending VARU_GUARDED_BY(mutex);
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> last VARU_GUARDED_BY(mutex);
  bool ready VARU_GUARDED_BY(mutex) = false;
};

// The client of the maker's service API (games, joined games): its cache
// folder, the joined-games record and the lock of its updates, the base
// URL (none while the service is off), the shared HTTP client, the
// language its requests carry ("en" until the front end names one) and the
// service operations' map.
struct ServiceClient {
  std::filesystem::path cache_dir;
  std::filesystem::path joined_path;
  std::optional<std::string> base;
  std::optional<core::HttpClient> http;
  core::async::Mutex<std::monostate> record_lock;
  base::Guarded<std::map<std::string, std::string>> map;

  // A text that is no language tag is stored as "en".
  void set_language(std::string_view language) {
    language_.set(core::is_language_tag(language) ? std::string(language) : std::string("en"));
  }
  std::string language() const { return language_.get(); }

 private:
  base::Guarded<std::string> language_{"en"};
};

// "varu-api" in the data folder's `meta` for production, else
// "varu-api-staging" or "varu-api-local".
std::filesystem::path service_cache_dir(const std::filesystem::path& data_dir, core::ApiEnv env);

// The client for the data folder, base (trailing "/" removed) and
// environment.
std::shared_ptr<ServiceClient> varu_api_new(std::optional<core::HttpClient> http, const std::filesystem::path& data_dir,
                                            std::optional<std::string> base, core::ApiEnv env);

class Online {
 public:
  explicit Online(std::filesystem::path join_codes, std::shared_ptr<ServiceClient> service = nullptr)
      : service_(service ? std::move(service) : std::make_shared<ServiceClient>()),
        pinger_(online::new_pinger(online::default_ping_config())) {
    join_codes_.path = std::move(join_codes);
  }
  JoinCodeStore& join_codes() { return join_codes_; }
  DeepLinkQueue& deep_links() { return deep_links_; }
  // Every server ping of the application goes through it (`ping_server`).
  const std::shared_ptr<online::Pinger>& pinger() const { return pinger_; }
  std::shared_ptr<online::PresenceHandle> presence;

  const std::shared_ptr<ServiceClient>& service() const { return service_; }
  // The service client's request language.
  void set_service_language(std::string_view language) { service_->set_language(language); }
  std::string service_language() const { return service_->language(); }

 private:
  std::shared_ptr<ServiceClient> service_;
  JoinCodeStore join_codes_;
  DeepLinkQueue deep_links_;
  std::shared_ptr<online::Pinger> pinger_;
};

}  // namespace varu::app
