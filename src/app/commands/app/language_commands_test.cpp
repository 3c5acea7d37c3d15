/*
 * Runs the language commands through the dispatcher and checks the places a language has to reach:
 * the service's setting, the usage data's state, its state file and the event queue. The fixture
 * registers the usage data and an `Online` as the application's state, which the commands look up,
 * and keeps both so that the tests can read them directly.
 */
#include "app/commands/app/language_commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands/dispatch_test_support.h"
#include "app/play/online_state.h"
#include "core/telemetry/telemetry.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;

class LanguageCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    usage = manage_usage_data({.language = "en"});
    online = std::make_shared<Online>(dir.path() / "join-codes.json");
    app.state().manage(online);
  }
  fs::path state_file() const { return usage->telemetry_dir() / "state.json"; }
  // A missing file reads as an empty text, so a search in it simply finds nothing.
  std::string state_text() { return core::read_file_if_present(state_file()).value().value_or(""); }
  std::size_t language_events() {
    return usage->with_state([&](auto& state) {
      return std::count_if(state.queue.begin(), state.queue.end(),
                           [](const core::telemetry::Record& r) { return r.name == "language_changed"; });
    });
  }
  std::string system_language() {
    return usage->with_state([&](auto& state) {
      return state.system.language;
    });
  }
  std::shared_ptr<core::telemetry::Telemetry> usage;
  std::shared_ptr<Online> online;
};

TEST_F(LanguageCommandsTest, LanguageReachesTheServiceUsageDataAndStateFile) {
  EXPECT_EQ(online->service_language(), "en");
  // The first tag is no change: written, no event.
  auto r = call("app_language", {{"language", "pt-BR"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  EXPECT_EQ(online->service_language(), "pt-BR");
  EXPECT_EQ(system_language(), "pt-BR");
  EXPECT_NE(state_text().find("\"language\": \"pt-BR\""), std::string::npos) << state_text();
  EXPECT_EQ(language_events(), 0u);

  // The same again writes nothing.
  fs::remove(state_file());
  // The file was deleted just before, so its absence after the call shows that nothing was
  // written.
  EXPECT_TRUE(call("app_language", {{"language", "pt-BR"}}).ok);
  EXPECT_FALSE(fs::exists(state_file()));
  EXPECT_EQ(language_events(), 0u);

  // Not a tag: only the service's language, as "en".
  for (const char* bad : {"EN", "english", ""}) {
    r = call("app_language", {{"language", bad}});
    EXPECT_TRUE(r.ok) << bad << ": " << r.text;
    EXPECT_EQ(online->service_language(), "en") << bad;
    // The usage data keeps the last real tag, so from here on it differs from the service's "en".
    EXPECT_EQ(system_language(), "pt-BR") << bad;
    EXPECT_FALSE(fs::exists(state_file())) << bad;
  }

  // A real change records the event and keeps the remembered version.
  r = call("app_language", {{"language", "de"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(online->service_language(), "de");
  // Now there is a remembered tag to differ from, "pt-BR", so the count goes from 0 to 1.
  EXPECT_EQ(language_events(), 1u);
  // The state file was removed above, so what is read here was written by this change.
  const auto read = core::telemetry::read_remembered(state_text());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->language, "de");
  {
    usage->with_state([&](auto& state) {
      EXPECT_EQ(read->last_version, state.remembered.last_version);
    });
  }
  // A number doesn't fit the text parameter, so the call fails.
  EXPECT_FALSE(call("app_language", {{"language", 5}}).ok);
}

TEST_F(LanguageCommandsTest, InstallIdIsAnsweredAsAString) {
  const auto r = call("install_id_get");
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_TRUE(r.value.is_string());
  usage->with_state([&](auto& state) {
    EXPECT_EQ(r.value, state.installation_id);
    EXPECT_EQ(r.value.get<std::string>().size(), 36u);
  });
}

}  // namespace
}  // namespace varu::app
