// The online side's managed state, as far as launches use it: the store of
// the join codes that links left for servers (its file and the lock every
// read and write of it takes) and the Discord presence channel, which stays
// empty while presence isn't running.
#pragma once

#include <filesystem>
#include <memory>
#include <variant>

#include "app/play/presence.h"
#include "core/async/mutex.h"

namespace varu::app {

struct JoinCodeStore {
  std::filesystem::path path;
  core::async::Mutex<std::monostate> lock;
};

class Online {
 public:
  explicit Online(std::filesystem::path join_codes) { join_codes_.path = std::move(join_codes); }
  JoinCodeStore& join_codes() { return join_codes_; }
  std::shared_ptr<PresenceChannel> presence;

 private:
  JoinCodeStore join_codes_;
};

}  // namespace varu::app
