// The launcher's small answers and events the page reads (the tray's state,
// a storage clean-up, a sent report, an instance folder's change, a new
// security rules document, a file drop, a close waiting for the page, a deep link and a launch the health
// check or the security rules refused), written by the real
// writers and held to web/tests/records/app_small.json: the web suite holds
// web/src/lib/types.ts to that file, so a key a writer adds, drops or
// renames shows up there.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "app/app_events.h"
#include "app/commands/app/close_guard.h"
#include "app/commands/app/storage.h"
#include "app/commands/app/tray_menu.h"
#include "app/commands/online/feedback_commands.h"
#include "app/play/play_pipeline.h"
#include "app/startup/document_refresh.h"
#include "app/startup/setup.h"
#include "content/resolve/why.h"
#include "core/error.h"
#include "desktop/file_drop.h"
#include "tests/support/committed_file.h"

namespace varu::app {
namespace {

using nlohmann::ordered_json;

// The events written as plain JSON go through their text, as the page gets them.
ordered_json as_sent(const nlohmann::json& j) { return ordered_json::parse(j.dump()); }

ordered_json deep_link(std::string url, core::DeepLinkAction action) {
  return app_event_payload(DeepLinkEvent{std::move(url), std::move(action)});
}

// A launch the health check refused, with and without a quick play.
ordered_json launch_refused_samples() {
  ContentHealth health{.checked = true, .ok = false};
  const content::Why why = content::why::NoLoader{"1.21.4"};
  health.problems.push_back({content::why_json(why), content::why_text(why)});
  game::launch::LaunchOptions join;
  join.quick_play = game::launch::QuickPlayMultiplayer{"play.example.net"};
  return ordered_json::array({launch_refused_json("survival-1.21", health, join),
                              launch_refused_json("survival-1.21", ContentHealth{}, game::launch::LaunchOptions{})});
}

ordered_json samples() {
  ordered_json out = ordered_json::object();
  out["TrayStatus"] = ordered_json::array({tray_status_json(true), tray_status_json(false)});
  out["StorageCleaned"] = ordered_json::array({storage_clean_json({.files = 12, .bytes = 73'400'320})});
  out["FeedbackSent"] = ordered_json::array({feedback_send_json("fb_01HZX3K9Q2")});
  out["InstanceFolderChanged"] = ordered_json::array({instance_folder_changed_json("survival-1.21")});
  out["SecurityRulesChanged"] = ordered_json::array({as_sent(security_rules_changed_json(42))});
  out["FileDrop"] = ordered_json::array(
      {as_sent(desktop::file_drop_json({"/home/ada/Downloads/sodium.jar", "/home/ada/pack.mrpack"}, 412.5, 96)),
       as_sent(desktop::file_drop_json({"/tmp/one.zip"}, 0, 0))});
  out["CloseAsked"] = ordered_json::array({close_asked_json(Leaving::Close), close_asked_json(Leaving::Quit)});
  out["DeepLink"] = ordered_json::array({
      deep_link("varu://join/play.example.net?ref=ada&id=inv7",
                core::DeepLinkJoin{.address = "play.example.net", .referral = "ada", .invite = "inv7"}),
      deep_link("varu://join/play.example.net", core::DeepLinkJoin{.address = "play.example.net"}),
      deep_link("varu://play/skyblock?party=p3&ref=ada",
                core::DeepLinkPlay{.game = "skyblock", .party = "p3", .referral = "ada"}),
      deep_link("varu://play/skyblock", core::DeepLinkPlay{.game = "skyblock"}),
      deep_link("varu://modpack/AANobbMI/4GgpgsAd",
                core::DeepLinkInstallModpack{.project_id = "AANobbMI", .version_id = "4GgpgsAd"}),
      deep_link("varu://modpack/AANobbMI", core::DeepLinkInstallModpack{.project_id = "AANobbMI"}),
      deep_link("varu://share/Ab3dE5g7", core::DeepLinkShare{.code = "Ab3dE5g7"}),
      deep_link("varu://nothing-known", core::DeepLinkUnknown{}),
  });
  out["LaunchRefused"] = launch_refused_samples();
  out["LaunchBlocked"] = ordered_json::array(
      {launch_blocked_json("survival-1.21",
                           core::CoreError::area("security_fix_missing", "A fix for a mod of this instance is missing.",
                                                 {{"mod", std::string("sodium")}, {"count", std::int64_t{2}}},
                                                 std::string("sodium.jar"))),
       launch_blocked_json("survival-1.21",
                           core::CoreError::area("security_blocked", "A mod of this instance is blocked."))});
  out["LaunchNotice"] = ordered_json::array({launch_notice_json(
      "survival-1.21",
      core::CoreError::area("launch_options_link_to_nothing", "options.txt leads to nothing.",
                            {{"file", std::string("options.txt")}, {"target", std::string("/mnt/disk/options.txt")}},
                            std::string("lstat: a link; stat: No such file or directory")))});
  return out;
}

TEST(FrontEndAppSmallRecords, SamplesMatchTheCommittedFile) {
  testing::expect_record_samples(samples().dump(2) + "\n", "app_small.json", "varu_app_tests",
                                 "FrontEndAppSmallRecords");
}

}  // namespace
}  // namespace varu::app
