/*
 * Runs the modpack update check loop against a fake Modrinth and compares the event it sends with
 * what the modpack_updates command answers. The fixture puts a client, a manual clock and a
 * wrapped check loop into the application's state; app_ready then starts the loop. The Modrinth
 * data and the checks must be in place before app_ready, and time moves only when the test
 * advances the clock.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "app/commands/dispatch_test_support.h"
#include "app/modpack_update_checks.h"
#include "content/modrinth/client.h"
#include "core/async/manual_clock.h"
#include "game/instance/instance_config.h"
#include "tests/support/fake_modrinth.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace timeouts = varu::testing::timeouts;

// The application's loop through `app_ready`: it checks the followed
// instances on Modrinth, sends the event and answers the command.
class ModpackUpdatesCommand : public testing::CommandFixture {
 protected:
  // The loop uses the fixture's clock and fake server, so it must have ended before they are
  // destroyed. A test that never started it skips the wait, which would otherwise time out.
  void TearDown() override {
    if (auto checks = app.state().try_get<UpdateChecks>()) {
      checks->stop.cancel();
      if (checks->started) {
        EXPECT_TRUE(loop_ended.wait(timeouts::event()));
      }
    }
  }
  // The file's hash is the id's last character forty times, so V1 gets forty 1s. The id must not
  // be empty.
  static std::string version(const std::string& id, const std::string& date) {
    return json{{"id", id},
                {"project_id", "P"},
                {"version_number", "n-" + id},
                {"version_type", "release"},
                {"date_published", date},
                {"loaders", {"fabric"}},
                {"files", json::array({json{{"url", "https://cdn.modrinth.com/" + id},
                                            {"filename", id + ".mrpack"},
                                            {"primary", true},
                                            {"hashes", {{"sha1", std::string(40, id.back())}}},
                                            {"size", 1}}})}}
        .dump();
  }
  std::shared_ptr<UpdateChecks> register_checks() {
    auto client =
        content::modrinth_client_with_base(core::shared_http_client(), modrinth.v2(), "https://modrinth.test");
    EXPECT_TRUE(client);
    app.state().manage(*client);
    auto checks = std::make_shared<UpdateChecks>();
    checks->clock = clock;
    // Wraps the real loop to signal its return, which TearDown waits for.
    checks->check_loop = [this](desktop::App& a) {
      modpack_update_check_loop(a);
      loop_ended.signal();
    };
    app.state().manage(checks);
    return checks;
  }

  varu::testing::FakeModrinth modrinth;
  std::shared_ptr<core::async::ManualClock> clock = std::make_shared<core::async::ManualClock>();
  varu::testing::Event loop_ended;
};

TEST_F(ModpackUpdatesCommand, AnswersTheLastResultThatTheLoopSent) {
  game::InstanceConfig config = game::new_instance_config("Followed", "1.21");
  config.source = game::SourceModrinth{"P", "V1"};
  add_instance("followed", config);
  modrinth.add_version("V1", version("V1", "2026-01-01T00:00:00Z"));
  // Keyed by the hash of V1's file: asked about that file, the server offers V2.
  modrinth.add_update(std::string(40, '1'), version("V2", "2026-02-01T00:00:00Z"));
  auto checks = register_checks();

  auto before = call("modpack_updates");
  ASSERT_TRUE(before.ok) << before.text;
  // No check has run yet, so there is no checkedAt.
  EXPECT_EQ(before.text, R"({"updates":[]})");

  ASSERT_TRUE(call("app_ready").ok);
  // The loop must be waiting for its 20-second deadline before the clock moves; advanced too
  // early, the deadline would be counted from the later time and not be reached.
  ASSERT_TRUE(clock->await_deadline(clock->read() + 20s, timeouts::event()));
  clock->advance(20s);
  const std::string expected =
      R"({"updates":[{"instanceId":"followed","installedVersionId":"V1","versionId":"V2","versionNumber":"n-V2"}],)"
      R"("checkedAt":"2026-01-01T00:00:20Z"})";
  ASSERT_TRUE(await_event(
      "modpack_updates", [](const json&) { return true; }, timeouts::event()));
  {
    // The loop sends events from outside the test's thread, so the list is read under its lock.
    std::lock_guard lock(events_mutex);
    for (const auto& [name, payload] : events)
      if (name == "modpack_updates") {
        EXPECT_EQ(payload, expected);
      }
  }
  auto after = call("modpack_updates");
  ASSERT_TRUE(after.ok) << after.text;
  EXPECT_EQ(after.text, expected);
}

}  // namespace
}  // namespace varu::app
