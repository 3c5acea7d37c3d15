// The one liveness idiom of the desktop layer. An object whose work is posted
// to the main loop (or handed to a GLib callback) owns a `Liveness`; the work
// carries a `Liveness::Watch` and does nothing once the owner has ended it.
// Ending happens on the main thread, where the watched work runs, so a check
// can't race with the owner going away.
#pragma once

#include <memory>

namespace varu::desktop {

class Liveness {
 public:
  class Watch {
   public:
    Watch() = default;  // watches nothing: never alive
    bool alive() const { return !token_.expired(); }

   private:
    friend class Liveness;
    explicit Watch(std::weak_ptr<const int> token) : token_(std::move(token)) {}
    std::weak_ptr<const int> token_;
  };

  Liveness() = default;
  ~Liveness() { end(); }
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;

  Watch watch() const { return Watch(token_); }
  // Every watch sees the owner gone from now on (also done at destruction);
  // for owners that must stop their posted work before they tear down.
  void end() { token_.reset(); }

 private:
  std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
};

}  // namespace varu::desktop
