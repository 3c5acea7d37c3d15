// A bench for the online account's tests: a data folder, the loopback fake
// of the service, the file token store inside an account store, the
// changes the listener got, and a wall clock the test moves; a fixture
// with an account signed in on it; and the service's JSON replies.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "auth/accounts.h"
#include "auth/secrets/file.h"
#include "core/command_error.h"
#include "core/http/factories.h"
#include "online/account/account.h"
#include "tests/support/fake_varu_service.h"
#include "tests/support/temp_dir.h"

namespace varu::online::testing {

struct AccountBench {
  varu::testing::TempDir dir;
  varu::testing::FakeVaruService service;
  // The token store: the file store unless a test gives another.
  std::shared_ptr<auth::SecretStore> tokens;
  std::shared_ptr<auth::accounts::Accounts> accounts;
  std::shared_ptr<std::atomic<std::int64_t>> clock = std::make_shared<std::atomic<std::int64_t>>(1'800'000'000);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<nlohmann::ordered_json> changes;
  // The Minecraft session server the accounts are made with.
  std::string session_base = "https://session.example.test";

  explicit AccountBench(std::shared_ptr<auth::SecretStore> store = nullptr)
      : tokens(store ? std::move(store) : std::make_shared<auth::FileStore>(dir / "secrets.json")) {
    auth::accounts::Settings s(core::shared_http_client());
    s.open_store = [this](const std::filesystem::path&) -> std::shared_ptr<auth::SecretStore> { return tokens; };
    auto made = auth::accounts::load_file(dir.path(), std::move(s));
    EXPECT_TRUE(made) << made.error().to_string();
    accounts = *made;
  }

  AccountOptions options() {
    AccountOptions o;
    o.ping_limit = std::chrono::seconds(5);
    o.recheck_pause = std::chrono::milliseconds(10);
    o.unix_now = [c = clock] { return c->load(); };
    return o;
  }

  // The usual account: on the fake, its changes recorded.
  std::shared_ptr<VaruAccount> make() { return make_at(service.base()); }
  std::shared_ptr<VaruAccount> make_at(std::optional<std::string> address, core::ApiEnv env = core::ApiEnv::Production,
                                       std::optional<AccountOptions> opts = std::nullopt) {
    return load_varu_account_state(
        {session_base, std::move(address), env}, dir.path(), core::shared_http_client(), accounts,
        [this](std::string_view event, const nlohmann::ordered_json& payload) {
          EXPECT_EQ(event, "varu_account_changed");
          {
            std::lock_guard lock(mutex);
            changes.push_back(payload);
          }
          changed.notify_all();
        },
        opts ? *opts : options());
  }

  // A stored sign-in, as an earlier run left it.
  std::string store_sign_in(bool recovery = false, core::ApiEnv env = core::ApiEnv::Production) {
    const std::string refresh = service.issue_refresh_token();
    auth::Secrets s;
    s.varu_refresh_token = auth::SecretText(refresh);
    s.varu_recovery = recovery;
    EXPECT_TRUE(tokens->save(account_secret_key(env), s));
    return refresh;
  }
  std::optional<auth::Secrets> stored(core::ApiEnv env = core::ApiEnv::Production) {
    auto r = tokens->load(account_secret_key(env));
    EXPECT_TRUE(r);
    return r ? std::move(*r) : std::nullopt;
  }
  // Waits (30 s at most) for an announced state that `pred` accepts.
  bool await_change(const std::function<bool(const nlohmann::ordered_json&)>& pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const auto& c : changes)
        if (pred(c)) return true;
      return false;
    });
  }
  std::size_t change_count() {
    std::lock_guard lock(mutex);
    return changes.size();
  }
  std::filesystem::path state_file(core::ApiEnv env = core::ApiEnv::Production) {
    return dir / account_state_file_name(env);
  }
};

// A bench with a sign-in an earlier run stored, and the account made on it.
struct SignedInAccount : ::testing::Test {
  AccountBench bench;
  std::shared_ptr<VaruAccount> account;
  void SetUp() override {
    bench.store_sign_in();
    account = bench.make();
  }
};

// Holds a rule's answer to `given`: the form it keeps, or (`kept` none) its
// refusal with the error code and the message the page shows.
inline void expect_kept_or_refused(const core::Result<std::string>& r, const std::string& given,
                                   const std::optional<std::string>& kept, std::string_view code,
                                   std::string_view message) {
  if (kept) {
    ASSERT_TRUE(r) << given;
    EXPECT_EQ(*r, *kept);
  } else {
    ASSERT_FALSE(r) << given;
    EXPECT_EQ(core::error_code(r.error()), code);
    EXPECT_EQ(core::command_error_from_core(r.error()).message, message);
  }
}

// A reply of the service with a JSON body.
inline varu::testing::Reply json_reply(int status, std::string body) {
  return varu::testing::Reply{.status = status, .body = std::move(body), .content_type = "application/json"};
}

}  // namespace varu::online::testing
