#include "auth/login.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/device_code.h"
#include "auth/secret.h"
#include "auth/records.h"
#include "auth/secrets/file.h"
#include "auth/secrets/mod.h"
#include "auth/signin_test_support.h"
#include "core/command_error.h"
#include "core/async/runtime.h"
#include "core/log.h"
#include "tests/support/temp_dir.h"

namespace varu::auth::login {
namespace {

namespace fs = std::filesystem;
using varu::testing::FakeSignIn;
using varu::testing::Reply;
using varu::testing::TempDir;

// The query value of `name` in a URL (percent escapes decoded).
std::string query_value(const std::string& url, const std::string& name) {
  // The text after the question mark is parsed as a form, which undoes the percent escapes; a name
  // that isn't there comes back as an empty string.
  const auto q = url.find('?');
  auto form = varu::testing::parse_form(url.substr(q + 1));
  return form[name];
}

// Each test gets its own folder, fake and store. The callbacks capture the fixture itself, so what
// they use can be changed by a test after SetUp.
struct LoginFixture : ::testing::Test {
  TempDir dir;
  FakeSignIn fake;
  // Shared with the store through open_store, so a test can look at the saved tokens directly.
  std::shared_ptr<SecretStore> tokens = std::make_shared<MemoryStore>();
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  // Guards events and order, which callbacks may fill from a thread other than the test's.
  std::mutex mutex;
  std::vector<std::string> order;
  // What the "browser" does with the authorize URL; by default it signs in.
  std::function<void(const std::string&)> browser = [this](const std::string& url) { redirect(url, ""); };
  std::shared_ptr<accounts::Accounts> store;

  void SetUp() override {
    accounts::Settings s(auth::testing::local_client());
    s.endpoints = auth::testing::fake_endpoints(fake);
    // Returns the member as it is at the time of the call, not as it was when the settings were
    // made.
    s.open_store = [this](const fs::path&) { return tokens; };
    s.notify = [this](const nlohmann::ordered_json& v) {
      std::lock_guard lock(mutex);
      events.emplace_back("accounts_changed", v);
    };
    s.emit = [this](std::string_view e, const nlohmann::ordered_json& v) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(e), v);
    };
    s.open_url = [this](const std::string& url) -> core::Status {
      std::lock_guard lock(mutex);
      order.push_back("browser");
      auto copy = browser;
      // The browser has to run on another thread: sign_in_with_browser starts waiting for the
      // redirect only after open_url returns, so a request made and awaited in here would hold up
      // its own answer. The copy keeps the job independent of later changes to the member.
      core::async::spawn_blocking([copy, url] { copy(url); }).detach();  // the stand-in browser ends with its one call
      return {};
    };
    s.focus_main_window = [this] {
      std::lock_guard lock(mutex);
      order.push_back("focus");
    };
    auto r = accounts::load_file(dir.path(), std::move(s));
    ASSERT_TRUE(r);
    store = *r;
  }

  // The browser's GET of the redirect address with the authorize URL's
  // state and the fake's code, plus `extra` pairs.
  void redirect(const std::string& url, const std::string& query) {
    const std::string redirect_uri = query_value(url, "redirect_uri");
    const std::string port = redirect_uri.substr(redirect_uri.rfind(':') + 1);
    // An empty query means a successful sign-in; any other text replaces the code and state
    // entirely, so a caller that wants a matching state must put it in.
    const std::string q = query.empty() ? "code=" + fake.authorization_code + "&state=" + query_value(url, "state") : query;
    core::HttpRequest req{"GET", "http://127.0.0.1:" + port + "/?" + q, {}, ""};
    (void)core::shared_http_client().fetch(req);
  }

  // For tests that need only the outcome; those that inspect the task call the two steps
  // themselves.
  core::Result<AccountInfo> browser_sign_in() {
    auto task = begin_login(*store, core::Phrase{"signInBrowser", {}, "Signing in with Microsoft"});
    return sign_in_with_browser(*store, std::string(auth::testing::kClientId), task);
  }
};

TEST_F(LoginFixture, BrowserSignInStoresTheActiveAccount) {
  std::string authorize;
  // Wraps the default behaviour to keep the authorize URL, which is examined once the sign-in is
  // over.
  browser = [this, &authorize](const std::string& url) {
    authorize = url;
    redirect(url, "");
  };
  auto task = begin_login(*store, core::Phrase{"signInBrowser", {}, "Signing in with Microsoft"});
  auto info = sign_in_with_browser(*store, std::string(auth::testing::kClientId), task);
  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(info->id, fake.profile_id);
  EXPECT_EQ(info->username, "Steve");
  EXPECT_FALSE(info->needs_login);
  EXPECT_EQ(accounts::active_id(*store), fake.profile_id);
  auto record = accounts::find_account(*store, fake.profile_id);
  EXPECT_EQ(record->xuid, fake.xuid);
  EXPECT_EQ(record->gamertag, fake.gamertag);
  // Looks in the token store itself, not the cache, to show that the tokens were saved.
  EXPECT_TRUE((*tokens->load(fake.profile_id))->minecraft);
  const auto snap = core::snapshot(*task.task());
  // One unit for the token answer, two for the chain and one for the profile.
  EXPECT_EQ(snap.done, 4u);
  EXPECT_EQ(snap.state, core::TaskState::Done);
  // The window may come forward only after the browser has been opened and has come back.
  EXPECT_EQ(order, (std::vector<std::string>{"browser", "focus"}));

  // The authorize request: nine pairs in order, the redirect and the scope
  // encoded, a fresh state and S256 challenge.
  EXPECT_NE(authorize.find("?client_id=" + std::string(auth::testing::kClientId) +
                           "&response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A"),
            std::string::npos);
  EXPECT_NE(authorize.find("&response_mode=query&scope=XboxLive.signin%20offline_access&state="), std::string::npos);
  EXPECT_NE(authorize.find("&code_challenge_method=S256&prompt=select_account"), std::string::npos);
  // 43 characters are 32 bytes in unpadded base64url. The state is that many random bytes, and the
  // challenge is a SHA-256 digest of the same size.
  EXPECT_EQ(query_value(authorize, "state").size(), 43u);
  EXPECT_EQ(query_value(authorize, "code_challenge").size(), 43u);
  const auto exchange = fake.requests(FakeSignIn::kToken).front();
  auto form = varu::testing::parse_form(exchange.body);
  // 64 random bytes in the same encoding give 86 characters, within the 43 to 128 that PKCE allows
  // for a verifier.
  EXPECT_EQ(form["code_verifier"].size(), 86u);
  EXPECT_EQ(form["grant_type"], "authorization_code");

  // Signing the same account in again keeps one record, in its place.
  const auto added = record->added_at;
  ASSERT_TRUE(browser_sign_in());
  EXPECT_EQ(accounts::view(*store).accounts.size(), 1u);
  // complete_sign_in stamps a new time on each record it builds, so an unchanged value shows that
  // storing kept the old one.
  EXPECT_EQ(accounts::find_account(*store, fake.profile_id)->added_at, added);
}

TEST_F(LoginFixture, BrowserDeclineAndMicrosoftErrors) {
  struct Case {
    std::string error;
    std::string code;
  };
  // A refusal by the player counts as a cancellation, for the error code and the task's state
  // alike; a rejected client id is a real failure.
  for (const Case& c : {Case{"access_denied", "cancelled"}, Case{"invalid_client", "auth_app_misconfigured"}}) {
    browser = [this, c](const std::string& url) {
      // The state is the right one, so the error parameter alone decides the outcome.
      redirect(url, "error=" + c.error + "&state=" + query_value(url, "state"));
    };
    auto task = begin_login(*store, core::Phrase{"signInBrowser", {}, "Signing in with Microsoft"});
    auto r = sign_in_with_browser(*store, std::string(auth::testing::kClientId), task);
    ASSERT_FALSE(r);
    EXPECT_EQ(core::error_code(r.error()), c.code);
    EXPECT_EQ(core::snapshot(*task.task()).state,
              c.code == "cancelled" ? core::TaskState::Cancelled : core::TaskState::Failed);
  }
  EXPECT_TRUE(accounts::view(*store).accounts.empty());
}

TEST_F(LoginFixture, ANewSignInCancelsTheWaitingOne) {
  // The player does nothing with the page once it is open.
  core::async::CancelToken page_open;
  // The token serves as a signal here: cancelling it tells the test that the page is open. Copies
  // of it share one state, which is why capturing by value works.
  browser = [page_open](const std::string&) { page_open.cancel(); };
  auto first = begin_login(*store, core::Phrase{"signInBrowser", {}, "Signing in with Microsoft"});
  auto waiting = core::async::spawn(
      [&] { return sign_in_with_browser(*store, std::string(auth::testing::kClientId), first); });
  // sleep_for returns nothing when its token is cancelled, so an empty result means the page
  // opened within the 30 seconds. Without this wait the second login could begin before the first
  // one was waiting for its redirect.
  EXPECT_FALSE(core::async::sleep_for(std::chrono::seconds(30), page_open).has_value());
  // Starting another login is the only thing that stops the first; the test never cancels it
  // directly.
  auto second = begin_login(*store, core::Phrase{"signInCode", {}, "Signing in with a code"});
  // The time limit turns a sign-in that ignores its cancellation into a failed test instead of a
  // hang. The outer result is the join, the inner one the sign-in.
  auto r = waiting.join(core::async::Until::timeout(std::chrono::seconds(10)));
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_TRUE(r->error().is_cancelled());
  fake.pending_polls = 1;
  // The replaced login must not have cleared or cancelled the one that took its place.
  auto device = msa::sign_in_with_device_code(*store, std::string(auth::testing::kClientId), second);
  ASSERT_TRUE(device) << device.error().to_string();
}

TEST_F(LoginFixture, DeviceCodeShowsTheCodeAndPollsUntilSignedIn) {
  fake.pending_polls = 2;
  // This answer lengthens the wait by five units and polling goes on, so the sign-in must still
  // succeed.
  fake.push(FakeSignIn::kToken, Reply{.status = 400, .body = R"({"error":"slow_down"})", .content_type = "application/json"});
  auto task = begin_login(*store, core::Phrase{"signInCode", {}, "Signing in with a code"});
  auto info = msa::sign_in_with_device_code(*store, std::string(auth::testing::kClientId), task);
  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(info->id, fake.profile_id);
  // The events are read under the same lock the callbacks take when adding to them.
  std::lock_guard lock(mutex);
  auto shown = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.first == "login_device_code"; });
  ASSERT_NE(shown, events.end());
  // Compared as text, which fixes the order of the keys as well as their values.
  EXPECT_EQ(shown->second.dump(),
            R"({"userCode":"ABCD-EFGH","verificationUri":"https://example.test/link","expiresIn":900,"message":"Enter the code"})");
  EXPECT_EQ(core::snapshot(*task.task()).done, 4u);
}

// Each row ends the sign-in at one of two points: in the answer to the code request, or in the
// answer to a poll.
TEST_F(LoginFixture, DeviceCodeEndings) {
  struct Case {
    std::string device_reply;  // empty: the fake's own code
    std::string poll_reply;
    std::string code;
  };
  // An empty poll_reply marks the rows that must end before any poll. A lifetime of 0 has reached
  // its deadline by the end of the first wait, and a refused code request leaves nothing to poll
  // for.
  const std::vector<Case> cases = {
      {"", R"({"error":"access_denied"})", "cancelled"},
      {"", R"({"error":"expired_token"})", "auth_code_expired"},
      {"", R"({"error":"invalid_grant","error_codes":[70000]})", "auth_login_failed"},
      {R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":0})", "", "auth_code_expired"},
      {R"({"error":"invalid_request","error_codes":[700016]})", "", "auth_app_misconfigured"},
  };
  for (const auto& c : cases) {
    // One field carries both kinds of reply: a body that mentions "error" goes out with status
    // 400, any other with 200.
    if (!c.device_reply.empty())
      fake.push(FakeSignIn::kDeviceCode, Reply{.status = c.device_reply.find("error") != std::string::npos ? 400 : 200,
                                               .body = c.device_reply, .content_type = "application/json"});
    if (!c.poll_reply.empty())
      fake.push(FakeSignIn::kToken, Reply{.status = 400, .body = c.poll_reply, .content_type = "application/json"});
    // The fake lives through all the rows, so the count is compared with its value before this one
    // and not with zero.
    const auto polls = fake.count(FakeSignIn::kToken);
    auto task = begin_login(*store, core::Phrase{"signInCode", {}, "Signing in with a code"});
    auto r = msa::sign_in_with_device_code(*store, std::string(auth::testing::kClientId), task);
    ASSERT_FALSE(r) << c.poll_reply;
    EXPECT_EQ(core::error_code(r.error()), c.code) << c.poll_reply << c.device_reply;
    if (c.poll_reply.empty()) {
      EXPECT_EQ(fake.count(FakeSignIn::kToken), polls) << "no poll sent";
    }
  }
}

TEST_F(LoginFixture, CompletionFailuresStoreNothing) {
  struct Case {
    std::function<void()> setup;
    std::string code;
  };
  // The three rows fail at different depths: no game profile, a profile id in the dashed form that
  // is 36 characters long and not 32, and a refusal by XSTS before any profile is read.
  const std::vector<Case> cases = {
      {[this] { fake.has_profile = false; }, "auth_needs_profile"},
      {[this] { fake.profile_id = "01234567-89ab-cdef-0123-456789abcdef"; }, "auth_minecraft_failed"},
      // Both XSTS requests of the pass (main and identity run at once) get it.
      {[this] {
         for (int i = 0; i < 2; ++i) fake.push(FakeSignIn::kXsts, Reply{.status = 401, .body = R"({"XErr":2148916238})"});
       },
       "auth_xsts_child"},
  };
  for (const auto& c : cases) {
    // Undoes the row before. If has_profile stayed false, the next row would end with
    // auth_needs_profile before its own id was ever looked at.
    fake.has_profile = true;
    fake.profile_id = "0123456789abcdef0123456789abcdef";
    c.setup();
    auto r = browser_sign_in();
    ASSERT_FALSE(r);
    EXPECT_EQ(core::error_code(r.error()), c.code);
    // Holds after each row because nothing is stored until the whole chain and the profile read
    // have succeeded.
    EXPECT_TRUE(accounts::view(*store).accounts.empty());
  }
  // A token answer without a refresh token ends before any Xbox request.
  auto task = begin_login(*store, core::Phrase{"signInCode", {}, "Signing in with a code"});
  // Built by hand without a refresh token and passed straight to the completion step, so the check
  // there is reached without any redirect or polling.
  msa::TokenResponse answer;
  answer.access_token = SecretText(std::string_view("a"));
  auto r = complete_sign_in(*store, std::string(auth::testing::kClientId), task, std::move(answer));
  ASSERT_FALSE(r);
  EXPECT_EQ(core::error_detail(r.error()), "no refresh token in Microsoft's answer (offline_access not granted)");
}

// A full sign-in with the most verbose log: no token the fakes handed out
// shows up in the log, in an error text or in the data folder outside the
// token store.
TEST_F(LoginFixture, NoTokenLeaksIntoLogsErrorsOrFiles) {
  // Put in place before any line is logged, so the whole log of this test passes through the
  // masking.
  secret::install_log_redaction();
  // Inside the data folder, so the recursive search further down picks the log up with the other
  // files.
  const auto log_path = dir / "logs/launcher.log";
  fs::create_directories(log_path.parent_path());
  core::log::Config config;
  config.filter = *core::log::Filter::parse("trace");
  config.file = log_path;
  config.to_stderr = false;
  ASSERT_TRUE(core::log::configure(config));
  // The token store is now a file in the folder being searched. It is the one place where tokens
  // belong, so the search leaves it out by name.
  tokens = std::make_shared<FileStore>(dir / "secrets.json");

  std::vector<std::string> errors;
  auto info = browser_sign_in();
  ASSERT_TRUE(info) << info.error().to_string();
  // Failures whose answers echo the tokens they were sent.
  const auto issued = fake.issued();
  // The answer repeats a token that was issued, in the form of an authorization value, which tests
  // whether the error detail made from a body masks it.
  fake.push(FakeSignIn::kLogin, Reply{.status = 400, .body = R"({"error":"x","identityToken":"XBL3.0 x=uhs42;)" + issued.back() + R"("})", .content_type = "application/json"});
  auto session = accounts::ensure_fresh(*store, info->id, 100000);
  if (!session) errors.push_back(session.error().to_string() + core::error_detail(session.error()).value_or(""));
  fake.push(FakeSignIn::kUser, Reply{.status = 400, .body = "<html><body>access_token=" + issued.front() + "</body></html>"});
  // Takes a copy of the secrets and clears the Xbox, XSTS and Minecraft tokens, so the next
  // refresh has to ask for the user token again and meets the reply queued above.
  auto s2 = store->with_cache([&](auto& c) { return c.at(info->id); });
  s2.xsts.reset();
  s2.xbox.reset();
  s2.minecraft.reset();
  store->with_cache([&](auto& c) { c.insert_or_assign(info->id, s2); });
  auto again = accounts::ensure_fresh(*store, info->id, 100000);
  if (!again) errors.push_back(again.error().to_string() + core::error_detail(again.error()).value_or(""));
  // Both refreshes must have failed. If one had succeeded, its error text would be absent and the
  // search would prove less than it seems to.
  EXPECT_EQ(errors.size(), 2u);
  // Logging stops before the files are read, so the log doesn't change during the search.
  core::log::reset();

  std::string everything;
  for (const auto& e : errors) everything += e + "\n";
  // Every regular file below the folder is joined to the error texts, so files added to the data
  // folder later are searched too.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file() || entry.path() == dir / "secrets.json") continue;
    everything += TempDir::read(entry.path());
  }
  // Shows that the log was written at all; an empty one would pass the search below without
  // proving anything.
  EXPECT_NE(TempDir::read(log_path).find("signed in a Minecraft account"), std::string::npos);
  for (const auto& token : fake.issued()) {
    // rfind with position 0 matches only at the start, so this skips the values that begin with
    // "devcode".
    if (token.rfind("devcode", 0) == 0) continue;
    EXPECT_EQ(everything.find(token), std::string::npos) << token;
  }
}

// Every token of a full sign-in put into damaged token and account files:
// the warnings about them and the errors of reading them give the reason
// and the position only. And a token logged bare is hidden by its shape.
TEST_F(LoginFixture, DamagedFilesHoldingTokensNeverQuoteThem) {
  // Signing in comes before logging is configured, so the log examined below holds only what the
  // damaged files and the bare tokens bring about.
  auto info = browser_sign_in();
  ASSERT_TRUE(info) << info.error().to_string();
  const auto issued = fake.issued();
  // With no tokens issued, the loops below would run zero times and the test would pass for
  // nothing.
  ASSERT_GE(issued.size(), 5u);

  secret::install_log_redaction();
  // A second folder keeps the damaged files away from those of the fixture's own store.
  TempDir data;
  const auto log_path = data / "launcher.log";
  core::log::Config config;
  config.filter = *core::log::Filter::parse("trace");
  config.file = log_path;
  config.to_stderr = false;
  ASSERT_TRUE(core::log::configure(config));
  // Each damage makes the reader name what it found where it found it.
  const std::vector<std::string> secrets_damages = {
      R"({"acc":"%"})",                                   // a string where a record belongs
      R"({"acc":{"msRefreshToken":["%"]}})",              // a list where a string belongs
      R"({"acc":{"minecraft":{"token":"%","expiresAt":"%"}}})",  // a string where a number belongs
      R"({"%":{"minecraft":{"token":"x","expiresAt":true}}})",   // the token as the key
      R"("%")",
      R"({"acc":{"%":1}} x)",
  };
  // The same idea for the accounts file: the token stands as the version, inside the active id, as
  // a record's key, or in a list where an object belongs.
  const std::vector<std::string> accounts_damages = {
      R"({"version":"%"})",
      R"({"version":1,"activeId":["%"]})",
      R"({"version":1,"accounts":[{"%":1}],"activeId":{"kind":"%"}})",
      R"(["%"])",
  };
  std::string errors;
  for (const auto& token : issued) {
    if (token.rfind("devcode", 0) == 0) continue;
    auto fill = [&](std::string text) {
      // Replaces one mark at a time until none is left. This ends only because the tokens hold no
      // "%" themselves; one that did would be found and replaced again without end.
      for (std::size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, token);
      return text;
    };
    for (const auto& damage : secrets_damages) {
      auto path = data.write("secrets.json", fill(damage));
      FileStore store(path);
      auto read = store.read_all();
      // A damaged token file is not an error for read_all: the read succeeds and the damaged flag
      // reports it.
      ASSERT_TRUE(read);
      EXPECT_TRUE(read->damaged) << damage;
      // The parser for a single account's secrets does return an error, so its text is collected
      // for the search as well.
      auto parsed = secrets_from_json(fill(R"({"minecraft":{"token":"%","expiresAt":"%"}})"), "keychain item");
      ASSERT_FALSE(parsed);
      errors += parsed.error().to_string() + "\n";
    }
    for (const auto& damage : accounts_damages) {
      auto read = read_accounts_file(fill(damage), "accounts.json");
      ASSERT_FALSE(read) << damage;
      errors += read.error().to_string() + "\n";
      // The same damage goes through the file on disk. Loading still succeeds, and the damage
      // shows up as a warning in the log.
      data.write("accounts.json", fill(damage));
      accounts::Settings s(auth::testing::local_client());
      // A memory store keeps the damaged secrets.json in this folder out of the load, so only the
      // accounts file is tested here.
      s.open_store = [](const fs::path&) -> std::shared_ptr<SecretStore> { return std::make_shared<MemoryStore>(); };
      ASSERT_TRUE(accounts::load_file(data.path(), std::move(s)));
    }
  }
  // Logged bare: the shapes of refresh, Xbox and Minecraft tokens.
  for (const auto& token : issued)
    if (token.starts_with("M.") || token.starts_with("eyJ")) core::log::warn("varu_auth::test", "bare: {}", token);
  core::log::reset();
  const std::string log = TempDir::read(log_path);
  // These expectations show that the warnings were really logged, with a position, and that a bare
  // token left its mask behind. Without them the search below could pass on a log that says
  // nothing.
  EXPECT_NE(log.find("secrets.json is damaged"), std::string::npos) << log;
  EXPECT_NE(log.find("accounts.json is damaged"), std::string::npos) << log;
  EXPECT_NE(log.find("at line 1 column"), std::string::npos) << log;
  EXPECT_NE(log.find("bare: ***"), std::string::npos) << log;
  // The log and the error texts are searched separately, so a failure tells which of the two
  // quoted the token.
  for (const auto& token : issued) {
    if (token.rfind("devcode", 0) == 0) continue;
    EXPECT_EQ(log.find(token), std::string::npos) << token;
    EXPECT_EQ(errors.find(token), std::string::npos) << token;
  }
}

}  // namespace
}  // namespace varu::auth::login
