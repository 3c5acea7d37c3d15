/*
 * Checks the vocabulary from both sides: typed events must build records that pass, and handmade
 * records must be refused with the exact reason. `check` takes the first path through
 * `usage_event_props`, while `check_props` skips it to reach shapes the typed events can't
 * express. Both turn acceptance into an empty string, so one comparison covers pass and refusal.
 */
#include "core/telemetry/usage_event.h"

#include <gtest/gtest.h>

namespace varu::core::telemetry {
namespace {

constexpr std::string_view kAt = "2030-01-01T00:00:00Z";

// Covers the builder and the table together: a prop that the visitor forgets or misnames comes
// back as a reason.
std::string check(const UsageEvent& e) {
  return usage_event_name(usage_event_props(e, std::string(kAt))).value_or("");
}

// The time is valid by default, so a case about props can't fail on the time, which is checked
// before them.
std::string check_props(std::string name, nlohmann::json props, std::string at = std::string(kAt)) {
  return usage_event_name(Record{std::move(name), std::move(at), std::move(props)}).value_or("");
}

TEST(UsageEvent, BuildsRecordsOfTheVocabulary) {
  // The unset error code must leave no `errorCode` key, since the comparison below is with the
  // whole object.
  auto r = usage_event_props(event::GameLaunched{"1.21.4", "fabric", true, std::nullopt, 12}, "t");
  EXPECT_EQ(r.name, "game_launched");
  EXPECT_EQ(r.props, (nlohmann::json{{"minecraft", "1.21.4"}, {"loader", "fabric"}, {"ok", true}, {"secondsToTitle", 12}}));
  // JSON equality compares integers by value, so the check above would also pass for a signed 12;
  // this one pins the stored type.
  EXPECT_TRUE(r.props["secondsToTitle"].is_number_unsigned());
  EXPECT_EQ(usage_event_props(event::AppStarted{}, "t").props, nlohmann::json::object());
  EXPECT_EQ(usage_event_name_of(event::FeedbackSent{"bug"}), "feedback_sent");
  // These two sit at index 14 and 11 of the variant, so a table row added or moved before them
  // shows up here.
  EXPECT_EQ(usage_event_name_of(event::VaruGameJoined{"x"}), "varu_game_joined");

  // Has at least one event of every alternative, with a launch both with and without an error
  // code. Values such as "24w14a" and "0.3.0-beta.1+g1" use the less common forms their kinds
  // allow.
  const UsageEvent good[] = {
      event::AppStarted{},
      event::InstanceCreated{"1.20.1", "fabric"},
      event::GameLaunched{"1.21.4", "fabric", true, std::nullopt, std::nullopt},
      event::GameLaunched{"1.21.4", "forge", false, "exited_early", std::nullopt},
      event::GameCrashed{"24w14a", "neoforge", "outOfMemory"},
      event::InstallFailed{"1.8.9", "vanilla", "net:timeout"},
      event::ModpackInstalled{"AANobbMI"},
      event::ImportUsed{"modrinth_app"},
      event::ShareCreated{},
      event::ShareOpened{},
      event::ShareInstalled{},
      event::ShareJoined{},
      event::VaruGameJoined{"bedwars"},
      event::UpdateInstalled{"0.2.9", "0.3.0-beta.1+g1"},
      event::LanguageChanged{"pt-BR"},
      event::FeedbackSent{"idea"},
  };
  for (const auto& e : good) EXPECT_EQ(check(e), "") << usage_event_name_of(e);
}

TEST(UsageEvent, RefusesWhatTheVocabularyDoesNot) {
  // An empty `reason` means the record must be accepted.
  struct Case {
    std::string name;
    nlohmann::json props;
    std::string reason;
  };
  // A complete, valid launch. `launch_with` changes one prop of a copy, so that prop alone decides
  // the result.
  const nlohmann::json launch = {{"minecraft", "1.21.4"}, {"loader", "fabric"}, {"ok", true}};
  const auto launch_with = [&](const char* key, nlohmann::json v) {
    nlohmann::json p = launch;
    p[key] = std::move(v);
    return p;
  };
  const auto lang = [](const char* l) { return nlohmann::json{{"language", l}}; };
  // Limits come in pairs, one value on the edge and one just past it: 3600 and 3601 seconds, 64
  // and 65 characters. Null appears for an optional and for a required `errorCode`, with opposite
  // results. Array and object values make sure that a refusal also works for props that aren't
  // plain texts or numbers.
  const std::vector<Case> cases = {
      {"game_launched", launch_with("loader", "Fabric"), "loader = \"Fabric\" doesn't fit Loader"},
      {"game_launched", launch_with("secondsToTitle", 3600), ""},
      {"game_launched", launch_with("secondsToTitle", 3601), "secondsToTitle = 3601 doesn't fit Number(3600)"},
      {"game_launched", launch_with("secondsToTitle", -1), "secondsToTitle = -1 doesn't fit Number(3600)"},
      {"game_launched", launch_with("secondsToTitle", 12.5), ""},
      {"game_launched", launch_with("secondsToTitle", "12"), "secondsToTitle = \"12\" doesn't fit Number(3600)"},
      {"game_launched", launch_with("errorCode", std::string(64, 'e')), ""},
      {"game_launched", launch_with("errorCode", std::string(65, 'e')),
       "errorCode = \"" + std::string(65, 'e') + "\" doesn't fit Code"},
      {"game_launched", launch_with("errorCode", "net:timeout"), ""},
      {"game_launched", launch_with("errorCode", "net/timeout"), "errorCode = \"net/timeout\" doesn't fit Code"},
      {"game_launched", launch_with("errorCode", nullptr), ""},
      {"game_launched", launch_with("ok", "yes"), "ok = \"yes\" doesn't fit Bool"},
      {"game_launched", launch_with("minecraft", "1.21 Pre-Release 1"), ""},
      {"game_launched", launch_with("minecraft", "é"), "minecraft = \"é\" doesn't fit Minecraft"},
      {"game_launched", {{"minecraft", "1.21.4"}, {"loader", "fabric"}}, "game_launched needs ok"},
      {"install_failed", {{"minecraft", "1.21.4"}, {"loader", "fabric"}, {"errorCode", nullptr}}, "install_failed needs errorCode"},
      {"language_changed", lang("pt-BR"), ""},
      {"language_changed", lang("zh-Hant-TW"), ""},
      {"language_changed", lang("ast"), ""},
      {"language_changed", lang("EN"), "language = \"EN\" doesn't fit Language"},
      {"language_changed", lang("english"), "language = \"english\" doesn't fit Language"},
      {"language_changed", lang("en-US-x-abc"), "language = \"en-US-x-abc\" doesn't fit Language"},
      {"language_changed", lang("en-"), "language = \"en-\" doesn't fit Language"},
      {"import_used", {{"source", "modrinth_app"}}, ""},
      {"import_used", {{"source", "Modrinth"}}, "source = \"Modrinth\" doesn't fit Slug"},
      {"modpack_installed", {{"projectId", "abc-def"}}, "projectId = \"abc-def\" doesn't fit Project"},
      {"feedback_sent", {{"kind", "rant"}}, "kind = \"rant\" doesn't fit FeedbackKind"},
      {"update_installed", {{"from", "0.2"}, {"to", "0.3 beta"}}, "to = \"0.3 beta\" doesn't fit LauncherVersion"},
      {"app_started", {{"x", 1}}, "x isn't a prop of app_started"},
      {"instance_created", {{"minecraft", "1.20"}, {"loader", "quilt"}, {"extra", {1, 2}}}, "extra isn't a prop of instance_created"},
      {"game_crashed", {{"minecraft", "1.20"}, {"loader", "quilt"}, {"causeCode", {{"a", 1}}}},
       "causeCode = {\"a\":1} doesn't fit Code"},
      {"app_stopped", nlohmann::json::object(), "app_stopped isn't a known event"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_props(c.name, c.props), c.reason) << c.name << " " << c.props.dump();
  // A date alone isn't enough for the time, while an offset other than Z is accepted.
  EXPECT_EQ(check_props("app_started", nlohmann::json::object(), "2030-01-01"), "2030-01-01 isn't an RFC 3339 time");
  EXPECT_EQ(check_props("app_started", nlohmann::json::object(), "2030-01-01T00:00:00+02:00"), "");
}

}  // namespace
}  // namespace varu::core::telemetry
