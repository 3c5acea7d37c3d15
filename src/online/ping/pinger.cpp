#include "online/ping/pinger.h"

#include <pthread.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>

#include "base/ascii.h"
#include "core/async/panic.h"
#include "core/async/runtime.h"
#include "core/log.h"
#include "core/util/utf8.h"
#include "online/ping/exchange.h"
#include "online/ping/log_target.h"

namespace varu::online {

namespace {

using core::async::Clock;


bool backs_off(std::uint8_t kind) {
  return kind == static_cast<std::uint8_t>(PingFailure::CantResolve) ||
         kind == static_cast<std::uint8_t>(PingFailure::CantReach) ||
         kind == static_cast<std::uint8_t>(PingFailure::NoResponse) ||
         kind == static_cast<std::uint8_t>(PingFailure::TimedOut);
}

// The end of one ping task: stores the result in the cache and hands it to
// every waiter. A task dropped or failed before it stored anything stores
// `InvalidResponse` (base lifetime) on its way out, so the key is pinged
// again after 15 s instead of staying in flight.
class PingCompletion {
 public:
  PingCompletion(std::shared_ptr<Pinger> pinger, std::string key, std::string address_text, std::uint32_t failures,
                 core::async::WatchSender<std::optional<SharedPingResult>> sender)
      : pinger_(std::move(pinger)),
        key_(std::move(key)),
        address_text_(std::move(address_text)),
        failures_(failures),
        sender_(std::move(sender)) {}
  PingCompletion(const PingCompletion&) = delete;
  PingCompletion& operator=(const PingCompletion&) = delete;
  ~PingCompletion() {
    if (!done_) finish(failure_ping_result(address_text_, PingFailure::InvalidResponse),
                       static_cast<std::uint8_t>(PingFailure::InvalidResponse));
  }

  void finish(PingResult result, std::uint8_t kind) {
    done_ = true;
    const PingLifetime next = ping_lifetime(pinger_->config(), kind, failures_);
    auto shared = std::make_shared<const PingResult>(std::move(result));
    {
      base::MutexLock lock(pinger_->cache_mutex);
      PingCacheEntry& entry = pinger_->cache[key_];
      entry.failures = next.failures;
      entry.result = shared;
      entry.expiry = pinger_->now() + next.lifetime;
      entry.in_flight.reset();
    }
    sender_.send(shared);
  }

  Pinger& pinger() { return *pinger_; }

 private:
  std::shared_ptr<Pinger> pinger_;
  std::string key_;
  std::string address_text_;
  std::uint32_t failures_;
  core::async::WatchSender<std::optional<SharedPingResult>> sender_;
  bool done_ = false;
};

}  // namespace

PingConfig default_ping_config() { return PingConfig{}; }

PingLifetime ping_lifetime(const PingConfig& config, std::uint8_t kind, std::uint32_t failures) {
  if (!backs_off(kind)) return PingLifetime{config.ttl, 0};
  const std::uint32_t count = failures == std::numeric_limits<std::uint32_t>::max() ? failures : failures + 1;
  const unsigned shift = std::min<std::uint32_t>(failures, 10);
  const auto base = config.ttl.count();
  const auto factor = Clock::duration::rep{1} << shift;
  Clock::duration lifetime = config.max_ttl;
  if (base <= config.max_ttl.count() / factor) lifetime = std::min(Clock::duration(base * factor), config.max_ttl);
  return PingLifetime{lifetime, count};
}

std::string ping_cache_key(const ServerAddress& address, std::int32_t protocol) {
  return base::lower_ascii(address.host) + ":" + std::to_string(address.port) + "#" + std::to_string(protocol);
}

void prune_ping_cache(std::map<std::string, PingCacheEntry>& cache, Clock::time_point now) {
  if (cache.size() <= kPingCacheLimit) return;
  std::erase_if(cache, [&](const auto& item) { return item.second.done() && item.second.expiry <= now; });
  while (cache.size() > kPingCacheLimit) {
    auto earliest = cache.end();
    for (auto it = cache.begin(); it != cache.end(); ++it)
      if (it->second.done() && (earliest == cache.end() || it->second.expiry < earliest->second.expiry)) earliest = it;
    if (earliest == cache.end()) return;
    cache.erase(earliest);
  }
}

Pinger::Pinger(PingConfig config, std::shared_ptr<const core::async::Clock> clock, MakeResolver make_resolver)
    : config_(config),
      clock_(std::move(clock)),
      make_resolver_(make_resolver ? std::move(make_resolver) : MakeResolver(build_srv_resolver)),
      gate_(std::max<std::uint32_t>(config.max_concurrent, 1)) {}

std::shared_ptr<IpLock> Pinger::ip_lock(const std::string& ip) {
  base::MutexLock lock(ip_mutex_);
  if (ip_locks_.size() >= kIpLockPruneAt) {
    // A lock held or waited for is also referenced by its exchange.
    std::erase_if(ip_locks_, [](const auto& item) { return item.second.use_count() == 1; });
  }
  auto& slot = ip_locks_[ip];
  if (!slot) slot = std::make_shared<IpLock>();
  return slot;
}

std::size_t Pinger::ip_lock_count() const {
  base::MutexLock lock(ip_mutex_);
  return ip_locks_.size();
}

namespace {

// One admitted exchange, then each job queued behind it, on the same thread
// and under the same permit; the permit goes back when the queue is empty.
class AdmittedWorker {
 public:
  AdmittedWorker(std::shared_ptr<Pinger> pinger, core::async::Permit permit, std::move_only_function<void()> job)
      : pinger_(std::move(pinger)), permit_(std::move(permit)), job_(std::move(job)) {}
  AdmittedWorker(const AdmittedWorker&) = delete;
  AdmittedWorker& operator=(const AdmittedWorker&) = delete;
  // A worker that never ran (its thread couldn't start) still gives its
  // permit back and lets the queue move.
  ~AdmittedWorker() {
    if (!pinger_) return;
    job_ = nullptr;
    permit_.release();
    pinger_->admit_queued();
  }

  void run() {
    for (;;) {
      try {
        job_();
      } catch (...) {
        core::async::report_panic(core::async::current_exception_text());
      }
      // The job's captures end here, on this thread: a completion left
      // unfinished takes the cache lock, which the thread that launched the
      // job may still hold.
      job_ = nullptr;
      if (!pinger_->take_queued(job_, permit_)) break;
    }
    pinger_.reset();
  }

 private:
  std::shared_ptr<Pinger> pinger_;
  core::async::Permit permit_;
  std::move_only_function<void()> job_;
};

// An admitted exchange runs on a thread of its own (the gate bounds them to
// `max_concurrent`), which then takes the jobs queued behind it, so a list of
// servers starts at most that many threads. It blocks on sockets, so not on
// the worker pool; and not on the blocking pool either, whose threads may
// all be callers waiting for their pings (a server list pings every row at
// once), so that the exchange would wait for a thread that none of them
// gives back.
void launch(std::shared_ptr<Pinger> pinger, core::async::Permit permit, std::move_only_function<void()> job) {
  auto worker = std::make_shared<AdmittedWorker>(std::move(pinger), std::move(permit), std::move(job));
  try {
    std::thread([worker] {
      pthread_setname_np(pthread_self(), "varu-ping");
      worker->run();
    }).detach();  // holds the pinger; each exchange ends by its own deadlines
  } catch (const std::system_error& e) {
    core::log::warn(kPingLogTarget, "could not start a ping thread: {}", e.what());
    core::async::spawn_blocking([worker = std::move(worker)] { worker->run(); }).detach();  // holds the pinger; bounded
  }
}

}  // namespace

void Pinger::admit(std::move_only_function<void()> job) {
  std::optional<core::async::Permit> permit;
  {
    base::MutexLock lock(admission_mutex_);
    if (admission_queue_.empty()) permit = gate_.try_acquire();
    if (!permit) {
      admission_queue_.push_back(std::move(job));
      return;
    }
  }
  launch(shared_from_this(), std::move(*permit), std::move(job));
}

void Pinger::admit_queued() {
  for (;;) {
    std::optional<core::async::Permit> permit;
    std::move_only_function<void()> job;
    {
      base::MutexLock lock(admission_mutex_);
      if (admission_queue_.empty()) return;
      permit = gate_.try_acquire();
      if (!permit) return;
      job = std::move(admission_queue_.front());
      admission_queue_.pop_front();
    }
    launch(shared_from_this(), std::move(*permit), std::move(job));
  }
}

bool Pinger::take_queued(std::move_only_function<void()>& job, core::async::Permit& permit) {
  base::MutexLock lock(admission_mutex_);
  if (!admission_queue_.empty()) {
    job = std::move(admission_queue_.front());
    admission_queue_.pop_front();
    return true;
  }
  // Given back under the lock: a job admitted after this finds the permit
  // free, one admitted before it is in the queue seen above.
  permit.release();
  return false;
}

const SrvResolver* Pinger::srv_resolver() { return resolver_.get_or_init(make_resolver_).get(); }

std::shared_ptr<Pinger> new_pinger(PingConfig config) { return std::make_shared<Pinger>(config); }

PingResult ping_server(const std::shared_ptr<Pinger>& pinger, std::string_view address, std::int32_t protocol) {
  const std::string trimmed(core::trim_unicode(address));
  const std::optional<ServerAddress> parsed = parse_server_address(trimmed);
  if (!parsed) return failure_ping_result(trimmed, PingFailure::InvalidAddress);
  const std::string key = ping_cache_key(*parsed, protocol);

  std::optional<core::async::WatchReceiver<std::optional<SharedPingResult>>> waiting;
  {
    base::MutexLock lock(pinger->cache_mutex);
    auto it = pinger->cache.find(key);
    if (it != pinger->cache.end() && !it->second.done()) {
      waiting = it->second.in_flight;
    } else if (it != pinger->cache.end() && pinger->now() < it->second.expiry) {
      return with_address(*it->second.result, trimmed);
    } else {
      const std::uint32_t failures = it == pinger->cache.end() ? 0 : it->second.failures;
      auto [sender, receiver] = core::async::watch_channel<std::optional<SharedPingResult>>(std::nullopt);
      auto completion = std::make_unique<PingCompletion>(pinger, key, display_host(*parsed), failures,
                                                         std::move(sender));
      PingCacheEntry& entry = pinger->cache[key];
      entry.failures = failures;
      entry.result.reset();
      entry.in_flight = receiver;
      waiting = std::move(receiver);
      prune_ping_cache(pinger->cache, pinger->now());
      pinger->admit([completion = std::move(completion), address = *parsed, protocol]() mutable {
        PingOutcome outcome = ping_admitted(completion->pinger(), address, protocol);
        completion->finish(std::move(outcome.result), outcome.kind);
      });
    }
  }
  // The ping ends by its own deadlines; a task that ends without a result
  // closes the channel, which reads as InvalidResponse.
  auto got = waiting->wait_for([](const std::optional<SharedPingResult>& r) { return r.has_value(); },
                               core::async::Until::forever());
  if (!got || !*got) return failure_ping_result(trimmed, PingFailure::InvalidResponse);
  return with_address(***got, trimmed);
}

}  // namespace varu::online
