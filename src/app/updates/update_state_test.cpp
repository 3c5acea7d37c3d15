#include "app/updates/update_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/update_test_support.h"

namespace varu::app {
namespace {

using nlohmann::json;
using desktop::BundleType;

class UpdateStatusCommand : public testing::CommandFixture {};

// Right after the start: idle for a package that can update itself,
// disabled for an AppImage without APPIMAGE (the empty text counts as set)
// and for a program run outside any package. A second registration keeps
// the first record.
TEST_F(UpdateStatusCommand, AnswersTheInstallationsStartingState) {
  const std::string idle = R"({"state":"idle","current":"0.3.0"})";
  const std::string unbundled = R"({"state":"disabled","current":"0.3.0","reason":"unbundled"})";
  struct Case {
    UpdateInstallation installation;
    std::string status;
  };
  const Case cases[] = {
      {{BundleType::Deb, std::nullopt}, idle},       {{BundleType::Rpm, std::nullopt}, idle},
      {{BundleType::Msi, std::nullopt}, idle},       {{BundleType::Nsis, std::nullopt}, idle},
      {{BundleType::AppImage, "/opt/Varu.AppImage"}, idle}, {{BundleType::AppImage, ""}, idle},
      {{BundleType::AppImage, std::nullopt}, unbundled},    {{BundleType::None, "/x"}, unbundled},
  };
  for (const Case& c : cases) {
    desktop::App other(desktop::AppConfig{}, nullptr);
    other.state().manage(core_);
    self_update_kind(other, c.installation, UpdateSource{});
    EXPECT_EQ(write_update_status(other.state().get<Updates>()->status_copy()).dump(), c.status)
        << desktop::bundle_type_name(c.installation.bundle);
  }

  self_update_kind(app, {BundleType::Deb, std::nullopt}, UpdateSource{});
  self_update_kind(app, {BundleType::None, std::nullopt}, UpdateSource{});
  const auto r = call("update_status");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, idle);
}

// Every key in its place; the error object leaves out empty params and an
// absent detail.
TEST(UpdateStatusRecord, WritesItsKeysInOrderAndLeavesOutWhatIsAbsent) {
  UpdateStatus full{.state = UpdateState::Downloading,
                    .current = "0.3.0",
                    .version = "0.4.0",
                    .notes = "n",
                    .date = "2026-03-01T09:00:00Z",
                    .progress = 0.5,
                    .checked_at = "2026-01-01T00:00:00Z",
                    .error = core::CommandError{"update_failed", {{"a", "b"}}, "Couldn't update Varu Launcher.", "why"}};
  EXPECT_EQ(write_update_status(full).dump(),
            R"({"state":"downloading","current":"0.3.0","version":"0.4.0","notes":"n","date":"2026-03-01T09:00:00Z",)"
            R"("progress":0.5,"checkedAt":"2026-01-01T00:00:00Z","error":{"code":"update_failed","params":{"a":"b"},)"
            R"("message":"Couldn't update Varu Launcher.","detail":"why"}})");
  UpdateStatus bare{.state = UpdateState::Failed,
                    .current = "0.3.0",
                    .error = core::CommandError{"update_not_ready", {}, "No update is ready to install.", std::nullopt}};
  EXPECT_EQ(write_update_status(bare).dump(),
            R"({"state":"failed","current":"0.3.0","error":{"code":"update_not_ready","message":"No update is ready to install."}})");
  const char* texts[] = {"disabled", "idle", "checking", "upToDate", "downloading", "ready", "failed"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(update_state_text(static_cast<UpdateState>(i)), texts[i]);
}

// A status is only shown: a text in it that isn't UTF-8 goes out with each
// ill-formed part replaced, as every event does.
TEST_F(UpdateStatusCommand, ATextThatIsNotUtf8IsSentWithItsBadPartsReplaced) {
  const UpdateStatus status{
      .state = UpdateState::Downloading, .current = "0.3.0", .version = "0.4.0", .notes = "Fast\xff"};
  ASSERT_TRUE(emit_update_status(app, status));
  EXPECT_TRUE(await_event("update_status", [](const json& p) { return p.value("notes", "") == "Fast\ufffd"; }));
}

TEST(BundleType, NamesReadBack) {
  for (auto t : {BundleType::Deb, BundleType::Rpm, BundleType::AppImage, BundleType::Msi, BundleType::Nsis,
                 BundleType::None})
    EXPECT_EQ(desktop::parse_bundle_type(desktop::bundle_type_name(t)), t);
  EXPECT_FALSE(desktop::parse_bundle_type("AppImage"));
  EXPECT_FALSE(desktop::parse_bundle_type(""));
}

}  // namespace
}  // namespace varu::app
