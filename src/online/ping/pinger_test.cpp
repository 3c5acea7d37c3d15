/*
 * Drives the pinger against scripted local servers and checks what callers get, how long results
 * stay cached and how many exchanges run at once. `pinger_with` puts the cache on a clock that the
 * test moves by hand, while the connections and deadlines run in real time; so lifetimes of
 * minutes take no waiting, and the two concurrency limits are measured with `Clock::now()`.
 * Whether an answer came from the cache is read from the peer's accept count, which must stay the
 * same across the call. The cache itself is inspected through helpers that take its mutex.
 */
#include "online/ping/pinger.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "core/util/utf8.h"
#include "online/ping/peer_test_support.h"
#include "tests/support/timeouts.h"

namespace varu::online {
namespace {

using namespace std::chrono_literals;
using core::async::Clock;

// A clock the test moves by hand.
using FakeClock = std::shared_ptr<core::async::ManualClock>;
// Shared, so that `advance` in the test is seen by the pinger holding the same clock. Cached
// results don't age while a slow exchange runs.
FakeClock fake_clock() { return std::make_shared<core::async::ManualClock>(); }

// The factory is given but returns null: an empty one would make the pinger build the real SRV
// resolver and query DNS.
std::shared_ptr<Pinger> pinger_with(const FakeClock& clock, PingConfig config = default_ping_config()) {
  return std::make_shared<Pinger>(config, clock, [] { return std::shared_ptr<SrvResolver>(); });
}

// Pings run as detached tasks that store their results from other threads, so even a look at the
// size needs the lock.
std::size_t cache_size(Pinger& p) {
  std::lock_guard lock(p.cache_mutex);
  return p.cache.size();
}

// Returns a copy, so the test can examine it after the lock is released. `nullopt` means the key
// is absent; an entry in flight is still returned.
std::optional<PingCacheEntry> entry_of(Pinger& p, const std::string& key) {
  std::lock_guard lock(p.cache_mutex);
  auto it = p.cache.find(key);
  if (it == p.cache.end()) return std::nullopt;
  return it->second;
}

// Servers "s1" to "sN", each on its own address 127.0.0.i, behaving as
// `behaviour`, and the address of server i of them.
std::vector<std::string> servers_on_own_ips(int count, const std::string& behaviour) {
  std::vector<std::string> specs;
  for (int i = 1; i <= count; ++i) specs.push_back("s" + std::to_string(i) + "@127.0.0." + std::to_string(i) + "=" + behaviour);
  return specs;
}
std::string server_address(testing::HostilePeer& peer, int i) {
  return "127.0.0." + std::to_string(i) + ":" + std::to_string(peer.port("s" + std::to_string(i)));
}

TEST(PingLifetime, BackOffDoublesUpTo900Seconds) {
  const PingConfig config = default_ping_config();
  const auto timed_out = static_cast<std::uint8_t>(PingFailure::TimedOut);
  std::uint32_t failures = 0;
  std::vector<std::int64_t> lifetimes;
  for (int i = 0; i < 8; ++i) {
    const auto next = ping_lifetime(config, timed_out, failures);
    lifetimes.push_back(std::chrono::duration_cast<std::chrono::seconds>(next.lifetime).count());
    // Feeds the count back in, as the cache entry carries it from one ping to the next.
    failures = next.failures;
  }
  // The lifetime is 15 s doubled once per earlier failure: five give 480 s, six would give 960 s
  // and are cut to 900 s.
  EXPECT_EQ(lifetimes, (std::vector<std::int64_t>{15, 30, 60, 120, 240, 480, 900, 900}));
  EXPECT_EQ(failures, 8u);
  // The count stops at its largest value, and a huge count can't overflow.
  EXPECT_EQ(ping_lifetime(config, timed_out, UINT32_MAX).failures, UINT32_MAX);
  EXPECT_EQ(ping_lifetime(config, timed_out, UINT32_MAX).lifetime, config.max_ttl);
  PingConfig huge = config;
  // Two doublings of this already exceed the duration's range, and ten failures ask for ten.
  // `max_ttl` is raised as well, since the 900 s cap would otherwise hide an overflow.
  huge.ttl = Clock::duration::max() / 2;
  huge.max_ttl = Clock::duration::max();
  EXPECT_EQ(ping_lifetime(huge, timed_out, 10).lifetime, Clock::duration::max());
  // Success and the kinds that don't back off: 15 s and the count reset.
  for (std::uint8_t kind : {kNoFailure, static_cast<std::uint8_t>(PingFailure::Offline),
                            static_cast<std::uint8_t>(PingFailure::UnknownHost),
                            static_cast<std::uint8_t>(PingFailure::InvalidResponse)}) {
    // Six earlier failures would mean 900 s if they still counted, so 15 s shows that they are
    // dropped.
    const auto next = ping_lifetime(config, kind, 6);
    EXPECT_EQ(next.lifetime, 15s);
    EXPECT_EQ(next.failures, 0u);
  }
  // Two earlier failures double 15 s twice, to 60 s.
  for (PingFailure kind : {PingFailure::CantResolve, PingFailure::CantReach, PingFailure::NoResponse})
    EXPECT_EQ(ping_lifetime(config, static_cast<std::uint8_t>(kind), 2).lifetime, 60s);
}

TEST(PingServer, KeysAndInvalidAddresses) {
  EXPECT_EQ(ping_cache_key(*parse_server_address("Lobby"), 767), "lobby:25565#767");
  EXPECT_EQ(ping_cache_key(*parse_server_address("lobby:25565"), 767), "lobby:25565#767");
  // The brackets of an IPv6 literal are not part of the key, and a negative protocol number keeps
  // its sign.
  EXPECT_EQ(ping_cache_key(*parse_server_address("[::1]:7"), -1), "::1:7#-1");
  const FakeClock clock = fake_clock();
  auto pinger = pinger_with(clock);
  for (const std::string text : {" \t ", "lobby:0", "a:b:c", "lob by", ""}) {
    const PingResult r = ping_server(pinger, text, 767);
    EXPECT_EQ(r.error, "Invalid address") << text;
    EXPECT_EQ(r.error_code, "invalid") << text;
    EXPECT_EQ(r.address, std::string(core::trim_unicode(text)));
  }
  // Invalid addresses are answered before the cache is touched, so mistyped text takes up no
  // entries.
  EXPECT_EQ(cache_size(*pinger), 0u);
}

TEST(PingServer, ConcurrentCallsShareOneExchange) {
  testing::HostilePeer peer({"slow=status:300"});
  ASSERT_TRUE(peer.ready());
  const FakeClock clock = fake_clock();
  auto pinger = pinger_with(clock);
  const std::string a = peer.address("slow");
  // The same address with blanks around it must lead to the same key, or the two calls would not
  // be joined.
  const std::string b = "  " + a + "\t";
  auto first = std::async(std::launch::async, [&] { return ping_server(pinger, a, 767); });
  auto second = std::async(std::launch::async, [&] { return ping_server(pinger, b, 767); });
  const PingResult ra = first.get();
  const PingResult rb = second.get();
  EXPECT_TRUE(ra.online);
  EXPECT_EQ(ra.address, a);
  EXPECT_EQ(rb.address, a);  // trimmed
  EXPECT_EQ(ra.version, rb.version);
  // Holds however the two calls interleave: a late second call finds the finished result, which
  // can't expire because the clock never moves.
  EXPECT_EQ(peer.accepts("slow"), 1u);
}

TEST(PingServer, CacheLifetimeAndKeys) {
  testing::HostilePeer peer({"ok=status"});
  ASSERT_TRUE(peer.ready());
  const FakeClock clock = fake_clock();
  auto pinger = pinger_with(clock);
  const std::string address = peer.address("ok");
  EXPECT_TRUE(ping_server(pinger, address, 767).online);
  ASSERT_TRUE(peer.wait_accepts("ok", 1));
  clock->advance(14s);
  EXPECT_TRUE(ping_server(pinger, address, 767).online);
  EXPECT_EQ(peer.accepts("ok"), 1u);
  // Another protocol number is another entry.
  EXPECT_TRUE(ping_server(pinger, address, 4).online);
  ASSERT_TRUE(peer.wait_accepts("ok", 2));
  // Now 15 s after the first ping: an entry is stale once the clock reaches its expiry, not only
  // past it. The entry for protocol 4, stored at 14 s, lasts until 29 s.
  clock->advance(1s);
  EXPECT_TRUE(ping_server(pinger, address, 767).online);
  ASSERT_TRUE(peer.wait_accepts("ok", 3));
  // The third exchange replaced the expired entry under its own key instead of adding one.
  EXPECT_EQ(cache_size(*pinger), 2u);
}

TEST(PingServer, HostCaseSharesAnEntry) {
  testing::HostilePeer peer({"ok=status"});
  ASSERT_TRUE(peer.ready());
  const FakeClock clock = fake_clock();
  auto pinger = pinger_with(clock);
  const std::string port = std::to_string(peer.port("ok"));
  const PingResult lower = ping_server(pinger, "localhost:" + port, 767);
  const PingResult upper = ping_server(pinger, "LocalHost:" + port, 767);
  EXPECT_TRUE(lower.online);
  // The result is shared but the address is not: the caller gets back the spelling it passed in.
  EXPECT_EQ(upper.address, "LocalHost:" + port);
  // The peer counts its accepts a moment after each: a ping of another
  // entry connects after any connection the second ping could have made, so
  // once its accept is counted, every earlier one is.
  EXPECT_TRUE(ping_server(pinger, "127.0.0.1:" + port, 767).online);
  ASSERT_TRUE(peer.wait_accepts("ok", 2));
  EXPECT_EQ(peer.accepts("ok"), 2u);
}

TEST(PingServer, RepeatedFailuresBackOff) {
  testing::HostilePeer peer({"closed=close_after_accept"});
  ASSERT_TRUE(peer.ready());
  const FakeClock clock = fake_clock();
  auto pinger = pinger_with(clock);
  const std::string address = peer.address("closed");
  const std::string key = ping_cache_key(*parse_server_address(address), 767);
  std::size_t exchanges = 0;
  for (std::int64_t lifetime : {15, 30, 60, 120, 240, 480, 900, 900}) {
    EXPECT_EQ(ping_server(pinger, address, 767).error_code, "no_response");
    ++exchanges;
    // Each exchange is two connections: the modern one and the legacy fallback.
    ASSERT_TRUE(peer.wait_accepts("closed", 2 * exchanges));
    // One second before expiry the answer must still come from the cache. In the second round that
    // is 29 s after the ping, and the next second makes the entry stale.
    clock->advance(std::chrono::seconds(lifetime) - 1s);
    EXPECT_EQ(ping_server(pinger, address, 767).error_code, "no_response");
    EXPECT_EQ(peer.accepts("closed"), 2 * exchanges) << "cached for " << lifetime << " s";
    clock->advance(1s);
  }
  // Sixteen calls but eight exchanges: cached answers don't raise the count. The entry is still
  // there although it has expired, which is how the count reaches the next ping.
  EXPECT_EQ(entry_of(*pinger, key)->failures, 8u);
}

TEST(PingServer, RefusedStaysTheBaseLifetime) {
  const FakeClock clock = fake_clock();
  auto pinger = pinger_with(clock);
  const std::string address = "127.0.0.1:" + std::to_string(testing::closed_port());
  const std::string key = ping_cache_key(*parse_server_address(address), 767);
  for (int i = 0; i < 3; ++i) {
    const auto before = clock->read();
    EXPECT_EQ(ping_server(pinger, address, 767).error_code, "refused");
    const auto entry = entry_of(*pinger, key);
    ASSERT_TRUE(entry && entry->done());
    EXPECT_EQ(entry->failures, 0u);
    // Exact, because the clock stands still during the ping.
    EXPECT_EQ(entry->expiry - before, 15s);
    clock->advance(15s);
  }
}

TEST(PingServer, PruneKeepsAtMost512) {
  const FakeClock clock = fake_clock();
  auto pinger = pinger_with(clock);
  const std::string address = "127.0.0.1:" + std::to_string(testing::closed_port());
  const auto key = [&](int protocol) { return ping_cache_key(*parse_server_address(address), protocol); };
  // A different protocol number is a different key, so one closed port fills the cache quickly.
  for (int p = 0; p < 100; ++p) (void)ping_server(pinger, address, p);
  clock->advance(20s);  // the first 100 have expired
  for (int p = 100; p < 512; ++p) {
    (void)ping_server(pinger, address, p);
    if (p == 100) clock->advance(1s);  // key 100 expires before the others
  }
  // Exactly 512 is not above the limit, so the 100 expired entries are still here.
  EXPECT_EQ(cache_size(*pinger), 512u);
  (void)ping_server(pinger, address, 512);
  // The expired ones went, and nothing else.
  EXPECT_EQ(cache_size(*pinger), 413u);
  EXPECT_FALSE(entry_of(*pinger, key(0)));
  EXPECT_TRUE(entry_of(*pinger, key(100)));
  // Adds 99 entries to the 413, which reaches the limit again without crossing it.
  for (int p = 513; p < 612; ++p) (void)ping_server(pinger, address, p);
  EXPECT_EQ(cache_size(*pinger), 512u);
  (void)ping_server(pinger, address, 612);
  // Nothing expired: the one that expires first went.
  EXPECT_EQ(cache_size(*pinger), 512u);
  // Key 100 was stored at 20 s and expires at 35 s; the keys after it were stored from 21 s on.
  EXPECT_FALSE(entry_of(*pinger, key(100)));
  EXPECT_TRUE(entry_of(*pinger, key(101)));
  EXPECT_TRUE(entry_of(*pinger, key(612)));
}

TEST(PingServer, PruneNeverDropsInFlight) {
  std::map<std::string, PingCacheEntry> cache;
  auto [tx, rx] = core::async::watch_channel<std::optional<SharedPingResult>>(std::nullopt);
  // Two above the limit, so pruning would have to drop entries if it were allowed to.
  for (int i = 0; i < 514; ++i) {
    PingCacheEntry e;
    e.in_flight = rx;
    cache["k" + std::to_string(i)] = e;
  }
  // The entries keep their default expiry, far in the past, so they would look expired if pruning
  // checked the time without checking `done()`.
  prune_ping_cache(cache, Clock::now());
  EXPECT_EQ(cache.size(), 514u);
}

TEST(PingServer, GateAdmitsEightAndTheNinthStartsItsDeadlineLater) {
  testing::HostilePeer peer(servers_on_own_ips(9, "silence"));
  ASSERT_TRUE(peer.ready());
  const FakeClock clock = fake_clock();
  PingConfig config = default_ping_config();
  config.overall_timeout = 1s;
  auto pinger = pinger_with(clock, config);
  const auto addr = [&](int i) { return server_address(peer, i); };
  std::vector<std::future<PingResult>> first;
  for (int i = 1; i <= 8; ++i) first.push_back(std::async(std::launch::async, [&, i] { return ping_server(pinger, addr(i), 767); }));
  // Once all eight have connected, they hold every permit, so the ninth call is certain to queue.
  for (int i = 1; i <= 8; ++i) ASSERT_TRUE(peer.wait_accepts("s" + std::to_string(i), 1));
  const auto start = Clock::now();
  const PingResult ninth = ping_server(pinger, addr(9), 767);
  const auto took = Clock::now() - start;
  EXPECT_EQ(ninth.error_code, "timeout");
  // It waited for a permit (the others end at 1 s), then had its own 1 s.
  EXPECT_GE(took, 1700ms);
  EXPECT_LT(took, 3000ms + varu::testing::timeouts::event());
  for (auto& f : first) EXPECT_EQ(f.get().error_code, "timeout");
}

// More pings than permits: the queued ones run as earlier ones end, each
// server asked once, and every permit comes back once the queue is empty.
TEST(PingServer, QueuedPingsRunAsPermitsFreeUp) {
  constexpr int kServers = 6;
  testing::HostilePeer peer(servers_on_own_ips(kServers, "status:50"));
  ASSERT_TRUE(peer.ready());
  const FakeClock clock = fake_clock();
  PingConfig config = default_ping_config();
  config.max_concurrent = 2;
  auto pinger = pinger_with(clock, config);
  std::vector<std::future<PingResult>> calls;
  for (int i = 1; i <= kServers; ++i)
    calls.push_back(std::async(std::launch::async, [pinger, address = server_address(peer, i)] {
      return ping_server(pinger, address, 767);
    }));
  for (auto& call : calls) {
    ASSERT_EQ(call.wait_for(varu::testing::timeouts::event() * 4), std::future_status::ready);
    const PingResult r = call.get();
    EXPECT_TRUE(r.online) << r.address << ": " << r.error.value_or("");
  }
  for (int i = 1; i <= kServers; ++i) EXPECT_EQ(peer.accepts("s" + std::to_string(i)), 1u);
  // Polled, because a job's thread gives its permit back after the job has ended, which can be
  // later than the caller's answer.
  EXPECT_TRUE(varu::testing::eventually([&] { return pinger->gate().available() == 2; }));
}

// A server list pings every row at once from the blocking pool: callers
// that take every thread of it still get their answers.
TEST(PingServer, CallersFillingTheBlockingPoolStillGetAnswers) {
  constexpr int kCallers = 4;
  testing::HostilePeer peer(servers_on_own_ips(kCallers, "status:100"));
  ASSERT_TRUE(peer.ready());
  const FakeClock clock = fake_clock();
  auto pinger = pinger_with(clock);
  // The callers occupy all four blocking threads while they wait, so a ping that needed one of
  // them for its own work would never finish.
  core::async::Runtime runtime({.max_blocking = kCallers});
  std::vector<core::async::JoinHandle<PingResult>> calls;
  for (int i = 1; i <= kCallers; ++i)
    calls.push_back(runtime.spawn_blocking([pinger, address = server_address(peer, i)] {
      return ping_server(pinger, address, 767);
    }));
  for (auto& call : calls) {
    auto r = call.join(core::async::Until::timeout(10s));
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->online);
  }
}

TEST(PingServer, OneIpAtATimeAndTheWaitMovesTheDeadline) {
  // Two ports on one IP address: the gate has room for both, so what makes b wait is the address
  // lock.
  testing::HostilePeer peer({"a=silence", "b=silence"});
  ASSERT_TRUE(peer.ready());
  const FakeClock clock = fake_clock();
  PingConfig config = default_ping_config();
  config.overall_timeout = 1s;
  auto pinger = pinger_with(clock, config);
  const auto start = Clock::now();
  auto a = std::async(std::launch::async, [&] { return ping_server(pinger, peer.address("a"), 767); });
  // Makes sure a holds the address lock before b asks for it.
  ASSERT_TRUE(peer.wait_accepts("a", 1));
  const PingResult b = ping_server(pinger, peer.address("b"), 767);
  const auto took = Clock::now() - start;
  EXPECT_EQ(a.get().error_code, "timeout");
  EXPECT_EQ(b.error_code, "timeout");
  // b connected only after a ended, and still had its whole second.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 3200ms + varu::testing::timeouts::event());
}

TEST(PingServer, IpLocksArePrunedWhenIdle) {
  const FakeClock clock = fake_clock();
  auto pinger = pinger_with(clock);
  // Keeping the pointer is enough to count as in use; the mutex itself is never locked here.
  auto held = pinger->ip_lock("10.0.0.1");
  // Each returned pointer is dropped at once, which leaves that lock idle. The addresses serve as
  // map keys, and nothing connects to them.
  for (int i = 0; i < 70; ++i) (void)pinger->ip_lock("192.0.2." + std::to_string(i));
  // At 65 the idle ones went; the held one stays, and so does the same lock.
  EXPECT_LT(pinger->ip_lock_count(), 65u);
  EXPECT_EQ(pinger->ip_lock("10.0.0.1"), held);
}

TEST(PingServer, ATaskThatEndsWithoutAResultIsInvalidResponseFor15Seconds) {
  const FakeClock clock = fake_clock();
  // Atomic because the factory runs in the ping's task, not on the test's thread.
  std::atomic<int> builds{0};
  auto pinger = std::make_shared<Pinger>(default_ping_config(), clock, [&]() -> std::shared_ptr<SrvResolver> {
    ++builds;
    throw std::runtime_error("resolver exploded");
  });
  // localhost with the default port asks for SRV, whose resolver throws.
  const PingResult r = ping_server(pinger, "localhost", 767);
  EXPECT_EQ(r.error, "Invalid response");
  EXPECT_EQ(r.address, "localhost");
  const auto entry = entry_of(*pinger, "localhost:25565#767");
  ASSERT_TRUE(entry && entry->done());
  EXPECT_EQ(entry->failures, 0u);
  EXPECT_EQ(builds.load(), 1);
  clock->advance(14s);
  (void)ping_server(pinger, "localhost", 767);
  EXPECT_EQ(builds.load(), 1);
  clock->advance(1s);
  (void)ping_server(pinger, "localhost", 767);
  // A factory that throws leaves the resolver slot unfilled, so the next exchange after expiry
  // calls it again.
  EXPECT_EQ(builds.load(), 2);
}

}  // namespace
}  // namespace varu::online
