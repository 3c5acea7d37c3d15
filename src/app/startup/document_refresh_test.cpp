#include "app/startup/document_refresh.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/http/factories.h"
#include "core/security/build_keys.h"
#include "core/security/content_manifest.h"
#include "core/security/security_rules.h"
#include "tests/support/fake_service_signing.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

using namespace std::chrono_literals;

std::string rules_text(std::uint64_t sequence, std::string_view expires = "2099-01-01T00:00:00Z") {
  return fmt::format(R"({{"format":1,"sequence":{},"issued":"2020-01-01T00:00:00Z","expires":"{}","rules":[]}})",
                     sequence, expires);
}

// The maker's download service on loopback: one document whose bytes a test
// changes, each request's arrival time recorded.
class DocumentServer {
 public:
  explicit DocumentServer(std::string path, std::chrono::milliseconds delay = 0ms) : path_(std::move(path)) {
    server_.route(path_, [this, delay](const varu::testing::RecordedRequest&) {
      {
        std::lock_guard lock(mutex_);
        arrivals_.push_back(std::chrono::steady_clock::now());
      }
      std::this_thread::sleep_for(delay);
      std::lock_guard lock(mutex_);
      return reply_;
    });
  }
  std::string url() const { return server_.url(path_); }
  void serve(varu::testing::Reply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  std::vector<std::chrono::steady_clock::time_point> arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  std::string path_;
  mutable std::mutex mutex_;
  varu::testing::Reply reply_{.status = 404};
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  varu::testing::HttpServer server_;
};

class DocumentRefresh : public ::testing::Test {
 protected:
  void TearDown() override {
    stop.cancel();
    // Each job holds its source until its last attempt ended: then nothing
    // is left to reach the app after the test.
    for (const auto& job : jobs) EXPECT_TRUE(job_ended(job)) << "a job outlived its stop";
  }

  // Notes the job that `source` is given to, for the end of the test.
  void started(const std::shared_ptr<void>& source) { jobs.push_back(source); }
  static bool job_ended(const std::weak_ptr<void>& job) {
    return varu::testing::eventually([&] { return job.use_count() == 0; });
  }

  // Runs the main context (where the front end's listeners run) until
  // `done` holds, at most the bound of an event.
  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + varu::testing::timeouts::event();
    while (std::chrono::steady_clock::now() < deadline) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Waits for `n` more requests than `seen` and the attempts they began.
  bool attempts_after(const DocumentServer& server, std::size_t seen, std::size_t n = 1) {
    return pump_until([&] { return server.arrivals().size() >= seen + n + 1; });
  }

  static constexpr std::chrono::milliseconds kPeriod{50};
  varu::testing::TempDir dir;
  varu::testing::TestSigner signer;
  core::async::CancelToken stop;
  desktop::App app{desktop::AppConfig{}, nullptr};
  std::vector<std::weak_ptr<void>> jobs;
};

TEST_F(DocumentRefresh, TheRulesAreTakenAtStartAnnouncedByTheirSequenceAndRefusedWhenOlderOrExpired) {
  DocumentServer server("/launcher/rules/v1.json");
  server.serve({.body = signer.envelope(core::security::kSecurityRulesPrefix, rules_text(5))});
  auto source = core::security::security_rules_source(
      dir.path(), {server.url(), std::vector<core::security::TrustedKey>{signer.trusted()}});
  std::vector<nlohmann::json> events;
  app.listen("security_rules_changed", [&](const std::string& payload) { events.push_back(nlohmann::json::parse(payload)); });

  started(source);
  security_rules_job(app, source, core::shared_http_client(), stop, kPeriod);
  ASSERT_TRUE(pump_until([&] { return !events.empty(); }));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(), R"({"sequence":5})");
  EXPECT_EQ(source->held()->sequence, 5u);
  const auto first = source->status();
  ASSERT_TRUE(first.checked_at);
  EXPECT_FALSE(first.last_error);

  // The same bytes again: nothing announced, the check recorded.
  ASSERT_TRUE(attempts_after(server, server.arrivals().size(), 2));
  EXPECT_EQ(events.size(), 1u);
  EXPECT_FALSE(source->status().last_error);
  EXPECT_NE(source->status().checked_at, first.checked_at);

  const struct {
    std::string body;
    const char* error;
  } refused[] = {
      {signer.envelope(core::security::kSecurityRulesPrefix, rules_text(3)), "sequence 3 is older than 5, the one held"},
      {signer.envelope(core::security::kSecurityRulesPrefix, rules_text(9, "2020-06-01T00:00:00+02:00")),
       "sequence 9 has expired"},
      {rules_text(9), "not a signed file"},
      {std::string(262'145, ' '), "262145 bytes, more than 262144"},
  };
  for (const auto& r : refused) {
    server.serve({.body = r.body});
    ASSERT_TRUE(pump_until([&] {
      const auto s = source->status();
      return s.last_error && s.last_error->find(r.error) != std::string::npos;
    })) << r.error << ": " << source->status().last_error.value_or("(none)");
    EXPECT_EQ(source->held()->sequence, 5u) << r.error;
  }
  ASSERT_TRUE(attempts_after(server, server.arrivals().size()));
  EXPECT_EQ(events.size(), 1u);

  // A newer one is taken and announced; the error is cleared.
  server.serve({.body = signer.envelope(core::security::kSecurityRulesPrefix, rules_text(7))});
  ASSERT_TRUE(pump_until([&] { return events.size() == 2; }));
  EXPECT_EQ(events.back().dump(), R"({"sequence":7})");
  EXPECT_FALSE(source->status().last_error);
}

TEST_F(DocumentRefresh, EachWaitStartsWhenTheAttemptEnds) {
  // Each fetch takes four periods: attempts must not pile up behind it.
  DocumentServer server("/launcher/content/v1.json", kPeriod * 4);
  auto source = core::security::content_manifest_state(
      dir.path(), {server.url(), std::vector<core::security::TrustedKey>{signer.trusted()}});
  started(source);
  content_manifest_job(source, core::shared_http_client(), stop, kPeriod);
  ASSERT_TRUE(pump_until([&] { return server.arrivals().size() >= 4; }));
  const auto arrivals = server.arrivals();
  for (std::size_t i = 1; i < arrivals.size(); ++i)
    EXPECT_GE(arrivals[i] - arrivals[i - 1], kPeriod * 5 - 10ms) << "attempt " << i;
  // A failed fetch is recorded and keeps nothing.
  const auto status = source->status();
  ASSERT_TRUE(status.last_error);
  EXPECT_EQ(status.last_error->rfind("not fetched: ", 0), 0u) << *status.last_error;
  EXPECT_FALSE(source->held());

  // Stopped: the job lets go of its source, so no attempt is left to come.
  stop.cancel();
  EXPECT_TRUE(varu::testing::eventually([&] { return source.use_count() == 1; })) << "the job outlived its stop";
}

}  // namespace
}  // namespace varu::app
