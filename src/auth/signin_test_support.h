// Helpers of the sign-in tests: the endpoints and HTTP context of a loopback
// fake of the sign-in services, and a wall clock the test moves.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "auth/http.h"
#include "core/http/client.h"
#include "core/http/factories.h"
#include "tests/support/fake_signin.h"

namespace varu::auth::testing {

inline constexpr std::string_view kClientId = "00000000-0000-0000-0000-0000000000aa";

inline http::Endpoints fake_endpoints(const varu::testing::FakeSignIn& fake) {
  http::Endpoints e = http::endpoints(fake.microsoft_base(), fake.xbox_base(), fake.xsts_base(), fake.minecraft_base(),
                                      fake.session_base());
  e.client_id = std::string(kClientId);
  e.retry_delays = {std::chrono::milliseconds(1), std::chrono::milliseconds(2), std::chrono::milliseconds(3)};
  e.poll_second = std::chrono::milliseconds(5);
  return e;
}

inline core::HttpClient local_client() { return core::shared_http_client(); }

inline http::Context fake_context(const varu::testing::FakeSignIn& fake) {
  return http::Context{local_client(), fake_endpoints(fake), nullptr};
}

// A wall clock in Unix seconds that only the test moves.
struct TestClock {
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'800'000'000);
  std::function<std::int64_t()> fn() const {
    return [n = now] { return n->load(); };
  }
  void advance(std::int64_t s) { now->fetch_add(s); }
};

}  // namespace varu::auth::testing
