// The online side's managed state: the store of the join codes that links
// left for servers (its file and the lock every read and write of it takes),
// the Discord presence handle, which stays empty while presence isn't
// running, the application's one server pinger (its fixed configuration,
// built with the state in the set-up step), the language the service
// API's requests carry ("en" until the front end names one), and the queue
// of links waiting for the front end.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/play/presence.h"
#include "core/async/mutex.h"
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
  std::mutex mutex;
  std::deque<std::string> pending;
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> last;
  bool ready = false;
};

class Online {
 public:
  explicit Online(std::filesystem::path join_codes) : pinger_(online::new_pinger(online::default_ping_config())) {
    join_codes_.path = std::move(join_codes);
  }
  JoinCodeStore& join_codes() { return join_codes_; }
  DeepLinkQueue& deep_links() { return deep_links_; }
  // Every server ping of the application goes through it (`ping_server`).
  const std::shared_ptr<online::Pinger>& pinger() const { return pinger_; }
  std::shared_ptr<online::PresenceHandle> presence;

  // A text that is no language tag is stored as "en".
  void set_service_language(std::string_view language) {
    std::lock_guard lock(language_mutex_);
    language_ = core::is_language_tag(language) ? std::string(language) : std::string("en");
  }
  std::string service_language() const {
    std::lock_guard lock(language_mutex_);
    return language_;
  }

 private:
  mutable std::mutex language_mutex_;
  std::string language_ = "en";
  JoinCodeStore join_codes_;
  DeepLinkQueue deep_links_;
  std::shared_ptr<online::Pinger> pinger_;
};

}  // namespace varu::app
