// The watchers of an instance's folders: while the front end shows an
// instance it hears when the files of its `mods` or `screenshots` folder
// change (`mods_changed` one second after a burst ends, `screenshots_changed`
// after 400 ms). Calls are counted per instance; the watchers end when
// unwatch has been called as often as watch, or when the registry goes.
//
// A missing folder is waited for by watching the game folder until it
// appears; its creation is reported once the quiet period has passed.
// Access reports (a file opened, or closed after writing) never count.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/async/runtime.h"
#include "core/util/paths.h"

namespace varu::game {

struct WatchTiming {
  std::chrono::milliseconds mods{1000};
  std::chrono::milliseconds screenshots{400};
};

class InstanceWatchers {
 public:
  // `emit` sends one event ("mods_changed", "screenshots_changed") for an
  // instance id; it may be called from any thread.
  using Emit = std::function<void(std::string_view event, const std::string& instance_id)>;

  // The watchers and their quiet periods run on the runtime current where
  // the registry is made (its clock, its shutdown).
  InstanceWatchers(core::Paths paths, Emit emit, WatchTiming timing = {});
  ~InstanceWatchers();
  InstanceWatchers(const InstanceWatchers&) = delete;
  InstanceWatchers& operator=(const InstanceWatchers&) = delete;

  void watch(const std::string& instance_id);
  void unwatch(std::string_view instance_id);
  // Open watch calls of the id (0 when not watched).
  std::size_t count(std::string_view instance_id) const;
  // Watchers of the id that have their folder watch in place (0 to 2): a
  // change made after that is seen.
  std::size_t armed(std::string_view instance_id) const;
  // Ends every watch (shut-down).
  void stop_all();

 private:
  struct Entry;
  core::Paths paths_;
  std::shared_ptr<const Emit> emit_;
  WatchTiming timing_;
  core::async::Runtime& runtime_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> entries_;
};

}  // namespace varu::game
