// The online side's managed state: the store of the join codes that links
// left for servers (its file and the lock every read and write of it takes),
// the Discord presence handle, which stays empty while presence isn't
// running, and the application's one server pinger (its fixed
// configuration, built with the state in the set-up step), and the
// language the service API's requests carry ("en" until the front end
// names one).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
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

class Online {
 public:
  explicit Online(std::filesystem::path join_codes) : pinger_(online::new_pinger(online::default_ping_config())) {
    join_codes_.path = std::move(join_codes);
  }
  JoinCodeStore& join_codes() { return join_codes_; }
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
  std::shared_ptr<online::Pinger> pinger_;
};

}  // namespace varu::app
