// The sign-in chain: Microsoft refresh -> Microsoft access -> Xbox user token
// -> XSTS -> Minecraft token. Every cached link still valid long enough is
// reused, only the links after the last good one are renewed, a rotated
// refresh token is kept (and saved at once when a store is given), a refused
// token is renewed from an earlier link at most twice, and a process-wide
// gate backs off after the Minecraft services answer 429.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "auth/http.h"
#include "auth/secrets/mod.h"
#include "base/thread_annotations.h"
#include "core/async/clock.h"
#include "core/task.h"

namespace varu::auth::chain {

// The back-off after HTTP 429 of the Minecraft services login, shared by
// every chain of the process. It reads the runtime's clock
// (core::async::Clock), which a test moves by hand.
class RateGate {
 public:
  core::Status check() const;
  void note_429();
  void clear();

 private:
  mutable base::Mutex mutex_;
  std::optional<core::async::Clock::time_point> until_ VARU_GUARDED_BY(mutex_);
  std::uint32_t count_ VARU_GUARDED_BY(mutex_) = 0;
};

struct ChainContext {
  const http::Context* http = nullptr;
  std::string client_id;
  RateGate* gate = nullptr;
  const core::TaskHandle* progress = nullptr;
  std::shared_ptr<SecretStore> store;  // with account_id: where a rotated refresh token is saved
  std::optional<std::string> account_id;
  // Unix seconds of the wall clock (replaced in tests).
  std::function<std::int64_t()> now;
};

struct ChainOutcome {
  std::optional<std::string> xuid;
  std::optional<std::string> gamertag;
  bool renewed = false;
};

core::Result<ChainOutcome> refresh(const ChainContext& ctx, Secrets& secrets, std::int64_t margin, bool want_identity);

// Whole Unix seconds of the system clock, 0 before 1970.
std::int64_t unix_now();

}  // namespace varu::auth::chain
