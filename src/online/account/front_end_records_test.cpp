// The online records the launcher answers the front end (the online
// account, the maker's catalogue, server pings and polls, the server
// directory's answers and share links), one sample of each
// written by the real writers, held to web/tests/records/online.json: the web
// suite holds web/src/lib/types.ts to that file, so a key a writer adds,
// drops or renames shows up there. Each record has a full sample (every
// optional value set) and, where values may be left out, a bare one.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "online/account/api_keys.h"
#include "online/account/email_codes.h"
#include "online/account/linking.h"
#include "online/account/records.h"
#include "online/catalogue/catalogue.h"
#include "online/catalogue/records.h"
#include "online/feedback/client.h"
#include "online/minetric/client.h"
#include "online/minetric/history.h"
#include "online/minetric/server_list.h"
#include "online/minetric/server_record.h"
#include "online/ping/ping_result_json.h"
#include "online/share_links/deletion.h"
#include "online/share_links/open.h"
#include "tests/support/committed_file.h"

namespace varu::online {
namespace {

using nlohmann::ordered_json;

// Shared by the account state samples and the recovery outcome, so a change here alters both
// records in the committed file.
VaruAccountState full_account_state() {
  VaruAccountState full;
  full.available = true;
  full.api_down = true;
  full.signed_in = true;
  full.recovery = true;
  VaruProfile profile;
  profile.account = VaruAccountInfo{"u1",
                                    "player@example.org",
                                    "2026-01-01T00:00:00Z",
                                    true,
                                    true,
                                    "069a79f444e94726a5befca90e38aaf5",
                                    DiscordUser{"d1", "player", "Player", "https://cdn.example/avatar.png"}};
  // One entry in each list is enough to show the keys of its record; an empty list would hide
  // them.
  profile.players = {LinkedPlayer{"069a79f444e94726a5befca90e38aaf5", "Steve", "2026-01-01T00:00:00Z"}};
  profile.claimed_away = {ClaimedAway{"853c80ef3c3749fdaa49938b674adae6", "Alex", "2026-01-02T00:00:00Z"}};
  full.profile = profile;
  return full;
}

ordered_json account_state_samples() {
  const VaruAccountState full = full_account_state();
  // Starts as a copy of the full state, so the flags and the player lists stay set and only the
  // account inside the profile is cut down.
  VaruAccountState bare_profile = full;
  bare_profile.profile->account = VaruAccountInfo{.id = "u2", .created_at = "2026-01-01T00:00:00Z"};
  // Keeps the Discord record present with just two fields set, which shows how its own optional
  // values are written. The default state in the array below covers the case with no profile at
  // all.
  bare_profile.profile->account.discord = DiscordUser{.id = "d2", .username = "other"};
  return ordered_json::array(
      {account_state_json(full), account_state_json(bare_profile), account_state_json(VaruAccountState{})});
}

ordered_json varu_game_samples() {
  VaruGame full;
  full.id = "skyblock";
  full.name = "Skyblock";
  full.tagline = "Islands in the sky";
  full.address = "play.example.org";
  full.accent = "#33aaff";
  full.art_url = "https://cdn.example/art.png";
  full.logo_url = "https://cdn.example/logo.png";
  full.icon_url = "https://cdn.example/icon.png";
  full.website_url = "https://example.org";
  full.tags = {"survival"};
  full.game_version = "1.21.4";
  full.coming_soon = true;
  full.description = "A long text";
  // The second feature leaves its last value empty, so the list shows the record both with and
  // without it. The modes on the next line do the same.
  full.features = {GameFeature{"Islands", "Your own", "https://cdn.example/f.png"}, GameFeature{"Shops", "Trade", {}}};
  full.modes = {GameMode{"Classic", "The first", "classic.example.org"}, GameMode{"Hard", "Harder", {}}};
  full.latest_update_at = "2026-01-01T00:00:00Z";
  full.new_until = "2026-02-01T00:00:00Z";
  // Only these fields are set; the rest keep their defaults, which shows what the writer does with
  // empty lists and unset values.
  VaruGame bare;
  bare.id = "soon";
  bare.name = "Soon";
  bare.tagline = "";
  bare.accent = "#000000";
  bare.game_version = "1.21.4";
  return ordered_json::array({write_varu_game(full), write_varu_game(bare)});
}

ordered_json news_samples() {
  NewsItem full;
  full.id = "n1";
  // Category and kind are set here but left alone in the bare item, so that one is written with
  // the default of each.
  full.category = NewsCategory::Game;
  full.game_id = "skyblock";
  full.kind = NewsKind::Changelog;
  full.version = "1.2";
  full.title = "Update";
  full.summary = "New islands";
  full.body = "# New islands";
  full.image_url = "https://cdn.example/n.png";
  full.url = "https://example.org/n1";
  full.pinned = true;
  full.published_at = "2026-01-01T00:00:00Z";
  full.updated_at = "2026-01-02T00:00:00Z";
  NewsItem bare;
  bare.id = "n2";
  bare.title = "Hello";
  bare.published_at = "2026-01-01T00:00:00Z";
  return ordered_json::array({write_news_item(full), write_news_item(bare)});
}

ordered_json store_samples() {
  // Filled by position, so the values must follow the order in which StoreItem declares its
  // fields. Swapping two fields of the same type there would still compile but would change this
  // sample.
  StoreItem full{"s1",       "Rank",
                 "Monthly",  "https://cdn.example/s.png",
                 "4.99 EUR", StoreKind::Subscription,
                 "skyblock", "https://store.example/s1",
                 2};
  // Names its fields, so the ones not listed, such as the image and the game, keep their defaults.
  StoreItem bare{
      .id = "s2", .title = "Coins", .subtitle = "", .price_label = "1 EUR", .url = "https://store.example/s2"};
  return ordered_json::array({write_store_item(full), write_store_item(bare)});
}

ordered_json ping_samples() {
  PingResult full;
  full.address = "play.example.org";
  full.online = true;
  full.version = ServerVersion{"Paper 1.21.4", 769};
  // The first run sets every style and the second has only text, so both forms of a run appear in
  // one message.
  full.motd = std::vector<TextRun>{{.text = "Hello",
                                    .color = "#55ff55",
                                    .bold = true,
                                    .italic = true,
                                    .underlined = true,
                                    .strikethrough = true,
                                    .obfuscated = true},
                                   {.text = " world"}};
  full.favicon_data_url = "data:image/png;base64,AAAA";
  full.players = ServerPlayers{3, 20, std::vector<std::string>{"Steve"}};
  full.latency_ms = 40;
  // An online server with an error is not meant as a realistic ping; the two are set together so
  // that the keys of both outcomes appear in one sample.
  full.error = "Timed out";
  full.error_code = "timed_out";
  PingResult bare;
  bare.address = "down.example.org";
  // The list of names is absent here, not empty, while the two counts are real zeros.
  bare.players = ServerPlayers{0, 0, std::nullopt};
  return ordered_json::array({ping_result_json(full), ping_result_json(bare)});
}

// The account commands answer texts; the samples are their JSON.
ordered_json parsed(const std::string& text) { return ordered_json::parse(text); }
// Uses EXPECT because gtest's ASSERT macros return without a value and cannot stand in a function
// that returns one. On failure it gives a null record, so the test goes on to report a mismatch
// without reading a missing text.
ordered_json parsed(const core::Result<std::string>& text) {
  EXPECT_TRUE(text.has_value());
  return text ? ordered_json::parse(*text) : ordered_json();
}

ordered_json api_key_samples() {
  const ApiKey used{"k1", "Laptop", "vk_ab12", "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"};
  // Leaves the fifth value of the key above unset, to show a key that has no such time yet.
  const ApiKey fresh{.id = "k2", .name = "Bot", .prefix = "vk_cd34", .created_at = "2026-01-03T00:00:00Z"};
  return ordered_json::array({api_key_json(used), api_key_json(fresh)});
}

// Used in the detail, found and page answers, so one changed value here shows up in three records
// of the committed file.
TrackedServer full_tracked_server() {
  TrackedServer full;
  full.id = "hypixel";
  full.name = "Hypixel";
  full.address = "mc.hypixel.example";
  full.page_url = "https://minetric.example/servers/hypixel";
  full.icon_url = "https://minetric.example/icons/hypixel.png";
  full.website = "https://hypixel.example";
  full.languages = {"en"};
  full.region = "eu";
  full.country = "de";
  full.tags = {"minigames"};
  full.verified = true;
  full.flags = {"premium"};
  full.online = true;
  full.players = 31000;
  full.max_players = 200000;
  full.version = "1.8 - 1.21";
  full.version_range = "1.8 - 1.21.4";
  full.motd = "Hello";
  full.peak_24h = 42000;
  // Negative on purpose: the change is signed, unlike the player counts around it.
  full.change_24h = -120;
  // The gap in the middle shows how an hour without a reading is written between two that have
  // one.
  full.hourly_24h = {30000, std::nullopt, 31000};
  full.read_at = "2026-01-01T00:00:00Z";
  full.rank = 1;
  return full;
}

// Sets four texts and nothing else, so the counts, rank and times are written from their defaults.
TrackedServer bare_tracked_server() {
  TrackedServer bare;
  bare.id = "quiet";
  bare.name = "Quiet";
  bare.address = "quiet.example";
  bare.page_url = "https://minetric.example/servers/quiet";
  return bare;
}

// The directory commands' answers: the record under "data", when it was
// fetched, and the refresh's failure when an older copy is served.
ordered_json directory_answer(ordered_json data, bool stale) {
  // A stale answer carries data and a failure together. The status is given as a signed 64-bit
  // param, spelled out so that the variant takes the intended type.
  const std::optional<core::CommandError> failure =
      stale ? std::optional(core::CommandError{"http_status", {{"status", std::int64_t{503}}}, "Minetric failed.",
                                               "HTTP 503"})
            : std::nullopt;
  // The data is moved in because it is this function's own copy and is not used again.
  return write_minetric_answer(std::move(data), "2026-01-01T00:00:00.000Z", failure);
}

ordered_json server_detail_samples() {
  ServerDetail full;
  full.server = full_tracked_server();
  full.description = "The biggest";
  full.discord = "https://discord.example/hypixel";
  full.store = "https://store.hypixel.example";
  full.banner_url = "https://minetric.example/banners/hypixel.png";
  // The second item has only its address, so the thumbnail and caption are shown both set and
  // unset.
  full.media = {MediaItem{"https://minetric.example/m/1.png", "https://minetric.example/m/1s.png", "Lobby"},
                MediaItem{.url = "https://minetric.example/m/2.png"}};
  full.record_peak = 50000;
  full.record_at = "2025-06-01T00:00:00Z";
  full.uptime_d1 = 1.0;
  full.uptime_d7 = 0.99;
  full.uptime_d30 = 0.98;
  ServerDetail bare;
  bare.server = bare_tracked_server();
  // Pairs the full record with a failure and the bare one without, so two samples cover both forms
  // of the record and of the answer around it.
  return ordered_json::array(
      {directory_answer(write_server_detail(full), true), directory_answer(write_server_detail(bare), false)});
}

// Adds its four records to the caller's object instead of returning one, which keeps them beside
// the others at the top level.
void directory_samples(ordered_json& out) {
  out["ServerDetailAnswer"] = server_detail_samples();
  // The second sample passes a default value, which is JSON null: the answer keeps its shape, but
  // its data is empty when no server was found.
  out["ServerFoundAnswer"] = ordered_json::array({directory_answer(write_tracked_server(full_tracked_server()), true),
                                                   directory_answer(ordered_json(), false)});
  // Times and counts are two lists of equal length, matched by position, so the missing count
  // belongs to the second time. The other sample has a range but no points.
  out["ServerHistoryAnswer"] = ordered_json::array(
      {directory_answer(write_server_history(ServerHistory{"24h", {1767225600000, 1767229200000}, {120, std::nullopt}}),
                        true),
       directory_answer(write_server_history(ServerHistory{.range = "all"}), false)});
  // The three numbers differ from one another, so writing one under another's key would change the
  // sample. The default page shows the empty list.
  out["ServerPageAnswer"] = ordered_json::array(
      {directory_answer(write_server_page(ServerPage{{full_tracked_server(), bare_tracked_server()}, 2, 5, 230}), true),
       directory_answer(write_server_page(ServerPage{}), false)});
}

ordered_json opened_share_samples() {
  OpenedShare full;
  full.spec.name = "Sky";
  full.spec.icon = "grass";
  full.spec.minecraft = "1.21.4";
  full.spec.loader = content::SpecLoader{content::SpecLoaderKind::Fabric, "0.16.10"};
  // The repeated letter only fills a 40-character field. It differs between the two items, so
  // mixing them up would show.
  const content::SpecContent sodium{content::SpecContentKind::Mod, "AANobbMI", "tFw0iWAk", std::string(40, 'a'),
                                    "sodium.jar", true};
  const content::SpecContent pack{content::SpecContentKind::ResourcePack, "p1", "v1", std::string(40, 'c'),
                                  "pack.zip", false};
  full.spec.content = {sodium, pack};
  full.spec.missing = {content::SpecMissing{content::SpecContentKind::Mod, "local.jar", "Local"}};
  full.spec.files = {content::SpecFile{"options.txt", "fov:0.5\n"}};
  full.spec.server = content::SpecServer{"play.example.org", "Hub"};
  full.spec.shared_by = "Steve";
  content::VersionFile file;
  file.url = "https://cdn.example/sodium.jar";
  file.filename = "sodium.jar";
  // The two content items are split here: the first is available together with its file, the
  // second is listed as unavailable. Both are also in the names map, keyed by their ids.
  full.available = {AvailableContent{sodium, file}};
  full.unavailable = {pack};
  full.names = {{"AANobbMI", "Sodium"}, {"p1", "Pack"}};
  full.version = 3;
  OpenedShare bare;
  bare.spec.name = "Bare";
  bare.spec.minecraft = "1.21.4";
  bare.version = 1;
  // The last argument is the other optional value of this record: the full share passes an id and
  // the bare one passes none.
  return ordered_json::array(
      {opened_share_json("AbCd1234", "https://share.example/p/AbCd1234", full, std::string("i1")),
       opened_share_json("Empty001", "https://share.example/p/Empty001", bare, std::nullopt)});
}

// Each key names a record type, and its array holds that type's samples. The object keeps
// insertion order, so the order of these statements is the order in the committed text; it is
// alphabetical, and a new record belongs in its sorted place.
ordered_json samples() {
  ordered_json out = ordered_json::object();
  out["ApiKey"] = api_key_samples();
  // The sent and the wait answers share one entry because the same calls can give either.
  out["CodeSent"] = ordered_json::array(
      {parsed(code_sent_text("p***r@example.org")), parsed(code_sent_text(std::nullopt)), parsed(code_wait_text(60))});
  // This state has just one flag set and no profile, as a signed-out view after a deletion has.
  out["DeleteOutcome"] = ordered_json::array({parsed(code_outcome_text("deleted", VaruAccountState{.available = true})),
                                              parsed(wrong_code_text(2)), parsed(wrong_code_text(std::nullopt))});
  out["JoinedMap"] = ordered_json::array(
      {joined_games_json(JoinedGames{{"skyblock", "2026-01-01T00:00:00Z"}, {"soon", "2026-01-02T00:00:00Z"}}),
       joined_games_json(JoinedGames{})});
  out["Linked"] = ordered_json::array(
      {parsed(link_reply_text(LinkReply{"069a79f444e94726a5befca90e38aaf5", "Steve", "2026-01-01T00:00:00Z", true}))});
  out["NewApiKey"] = ordered_json::array({new_api_key_json(
      ApiKey{"k3", "Laptop", "vk_ef56", "2026-01-04T00:00:00Z", "2026-01-05T00:00:00Z"}, "vk_ef56_secret")});
  out["NewsItem"] = news_samples();
  out["OpenedShare"] = opened_share_samples();
  out["PingResult"] = ping_samples();
  // The writer takes the whole list, so its result is taken apart and each poll becomes a sample
  // of its own. The second poll has no description.
  const ordered_json polls =
      write_polls({Poll{"p1", "dark-mode", "Dark mode?", "Should it be dark", PollStatus::Closed, true},
                   Poll{"p2", "skins", "Skins?", std::nullopt, PollStatus::Open, false}});
  out["Poll"] = ordered_json::array();
  for (const auto& p : polls) out["Poll"].push_back(p);
  // Zero tries left is the edge case here: it must appear as a number, unlike the unset count
  // among the deletion samples.
  out["RecoveryOutcome"] = ordered_json::array(
      {parsed(code_outcome_text("signed_in", full_account_state())), parsed(wrong_code_text(0))});
  directory_samples(out);
  out["ShareNewer"] = ordered_json::array({newer_share_json(NewerShare{"WXYZ9876", 4, 3})});
  out["StoreItem"] = store_samples();
  out["VaruAccountState"] = account_state_samples();
  out["VaruGame"] = varu_game_samples();
  return out;
}

TEST(FrontEndOnlineRecords, SamplesMatchTheCommittedFile) {
  // The samples are handed over as text with an indent of 2 and a final newline, so layout and key
  // order are part of what is passed, not just the values.
  testing::expect_record_samples(samples().dump(2) + "\n", "online.json", "varu_online_tests", "FrontEndOnlineRecords");
}

}  // namespace
}  // namespace varu::online
