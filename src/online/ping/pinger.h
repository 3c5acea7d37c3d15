// The ping service: the one `Pinger` of the application and `ping_server`,
// which every server ping goes through.
//
// - Results are cached per key (host in ASCII lower case, port, protocol
//   number) for 15 s. A key that keeps failing to be reached (CantResolve,
//   CantReach, NoResponse, TimedOut) stays cached longer after each
//   consecutive failure: 15, 30, 60 ... s, at most 900 s.
// - Callers of a key that is being pinged join that ping: one exchange per
//   key at a time. A ping runs as a detached task to its end and stores its
//   result even when nobody waits any more. A task that ends without a
//   result counts as `InvalidResponse` with the base lifetime.
// - At most `max_concurrent` (8) exchanges run at once (the gate), and one
//   at a time per server IP address (`ip_lock`).
// - The cache holds 512 entries or fewer after each pruning; in-flight
//   entries are never pruned.
// `ping_server` never fails: every outcome, an invalid address included, is
// a `PingResult`.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/thread_annotations.h"
#include "core/async/mutex.h"
#include "core/async/once_slot.h"
#include "core/async/semaphore.h"
#include "core/async/watch.h"
#include "online/ping/srv.h"
#include "online/ping/status.h"
#include "online/server_address.h"

namespace varu::online {

struct PingConfig {
  std::uint32_t max_concurrent = 8;
  core::async::Clock::duration connect_timeout = std::chrono::seconds(3);
  core::async::Clock::duration overall_timeout = std::chrono::seconds(5);
  core::async::Clock::duration ttl = std::chrono::seconds(15);
  core::async::Clock::duration max_ttl = std::chrono::seconds(900);
};

// The fixed configuration of the application's pinger.
PingConfig default_ping_config();

inline constexpr std::size_t kPingCacheLimit = 512;
inline constexpr std::size_t kIpLockPruneAt = 65;

using IpLock = core::async::Mutex<std::monostate>;
using SharedPingResult = std::shared_ptr<const PingResult>;

struct PingCacheEntry {
  std::uint32_t failures = 0;
  // Done: the result and when it expires.
  SharedPingResult result;
  core::async::Clock::time_point expiry{};
  // In flight: where the running ping's result arrives.
  std::optional<core::async::WatchReceiver<std::optional<SharedPingResult>>> in_flight;
  bool done() const { return !in_flight.has_value(); }
};

// Under the cache lock, after an entry was put in flight: above 512
// entries, the expired done entries go, then the done entries that expire
// first until 512 are left (or no done entry is).
void prune_ping_cache(std::map<std::string, PingCacheEntry>& cache, core::async::Clock::time_point now);

// How long a result stays cached, and the key's new failure count, after a
// ping that ended in `kind` (a PingFailure number, or kNoFailure) with
// `failures` consecutive failures before it.
struct PingLifetime {
  core::async::Clock::duration lifetime;
  std::uint32_t failures;
};
PingLifetime ping_lifetime(const PingConfig& config, std::uint8_t kind, std::uint32_t failures);

// "lobby:25565#767": the host in ASCII lower case, the port, the protocol.
std::string ping_cache_key(const ServerAddress& address, std::int32_t protocol);

class Pinger : public std::enable_shared_from_this<Pinger> {
 public:
  using MakeResolver = std::function<std::shared_ptr<SrvResolver>()>;

  // `clock` is the cache's clock (the calling thread's when null), and
  // `make_resolver` builds the SRV resolver on first use
  // (`build_srv_resolver` when empty).
  explicit Pinger(PingConfig config, std::shared_ptr<const core::async::Clock> clock = {},
                  MakeResolver make_resolver = {});
  Pinger(const Pinger&) = delete;
  Pinger& operator=(const Pinger&) = delete;

  const PingConfig& config() const { return config_; }
  core::async::Semaphore& gate() { return gate_; }

  // Runs `job` on a thread holding one permit of the gate: at once when one
  // is free, else after the jobs admitted before it, without a thread waiting
  // meanwhile (the thread of a job that ends takes the next queued one). The
  // permit is given back when no job is queued.
  // The pinger must be owned by a shared_ptr.
  void admit(std::move_only_function<void()> job);
  // Starts the queued jobs that a freed permit allows.
  void admit_queued();
  // For a job's thread holding `permit` after its job ended: the next queued
  // job into `job` (true), or, when none is queued, `permit` given back.
  bool take_queued(std::move_only_function<void()>& job, core::async::Permit& permit);
  core::async::Clock::time_point now() const { return clock_ ? clock_->read() : core::async::Clock::now(); }

  // The lock of one IP address, made on first use. From 65 entries on, the
  // locks nobody holds or waits for are dropped first.
  std::shared_ptr<IpLock> ip_lock(const std::string& ip);
  std::size_t ip_lock_count() const;

  // The SRV resolver, built once; null when there is none.
  const SrvResolver* srv_resolver();

  // The cache, behind its short-held mutex.
  base::Mutex cache_mutex;
  std::map<std::string, PingCacheEntry> cache VARU_GUARDED_BY(cache_mutex);

 private:
  PingConfig config_;
  std::shared_ptr<const core::async::Clock> clock_;
  MakeResolver make_resolver_;
  core::async::Semaphore gate_;
  base::Mutex admission_mutex_;
  std::deque<std::move_only_function<void()>> admission_queue_ VARU_GUARDED_BY(admission_mutex_);
  mutable base::Mutex ip_mutex_;
  std::map<std::string, std::shared_ptr<IpLock>> ip_locks_ VARU_GUARDED_BY(ip_mutex_);
  core::async::OnceSlot<std::shared_ptr<SrvResolver>> resolver_;
};

std::shared_ptr<Pinger> new_pinger(PingConfig config = default_ping_config());

// The status of the server at `address` (as the user typed it), announcing
// `protocol` in the handshake. The result's `address` is the trimmed text.
PingResult ping_server(const std::shared_ptr<Pinger>& pinger, std::string_view address, std::int32_t protocol);

}  // namespace varu::online
