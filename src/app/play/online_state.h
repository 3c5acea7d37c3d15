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
#include "core/http/client.h"
#include "core/settings.h"
#include "core/sys.h"
#include "online/catalogue/catalogue.h"
#include "online/ping/pinger.h"

namespace varu::app {

struct JoinCodeStore {
  std::filesystem::path path;
  core::async::Mutex<std::monostate> lock;
};

// The `deep_link` payloads that came while the front end wasn't ready (at
// most 16, oldest first), the last link routed and when (for the repeat
// check), and whether the front end is ready (set at its `app_ready`,
// cleared when its page ends). The mutex is held only for this bookkeeping.
struct DeepLinkQueue {
  static constexpr std::size_t kMaxPending = 16;
  base::Mutex mutex;
  std::deque<std::string> pending VARU_GUARDED_BY(mutex);
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> last VARU_GUARDED_BY(mutex);
  bool ready VARU_GUARDED_BY(mutex) = false;
};

class Online {
 public:
  explicit Online(std::filesystem::path join_codes, std::shared_ptr<online::ServiceClient> service = nullptr)
      : service_(service ? std::move(service) : std::make_shared<online::ServiceClient>()),
        pinger_(online::new_pinger(online::default_ping_config())) {
    join_codes_.path = std::move(join_codes);
  }
  JoinCodeStore& join_codes() { return join_codes_; }
  DeepLinkQueue& deep_links() { return deep_links_; }
  // Every server ping of the application goes through it (`ping_server`).
  const std::shared_ptr<online::Pinger>& pinger() const { return pinger_; }
  std::shared_ptr<online::PresenceHandle> presence;

  const std::shared_ptr<online::ServiceClient>& service() const { return service_; }
  // The service client's request language.
  void set_service_language(std::string_view language) { service_->set_language(language); }
  std::string service_language() const { return service_->language(); }

 private:
  std::shared_ptr<online::ServiceClient> service_;
  JoinCodeStore join_codes_;
  DeepLinkQueue deep_links_;
  std::shared_ptr<online::Pinger> pinger_;
};

}  // namespace varu::app
