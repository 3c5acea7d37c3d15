/*
 * Tests the skin commands by name at two levels. SkinCommands has an empty library and no
 * accounts, and covers the library commands and early refusals. AccountSkinCommands adds a fake of
 * the game services, one Microsoft and one offline account and two skins, so its tests can compare
 * the requests that reach the fake with what each command was given. Both keep their files in a
 * temporary folder.
 */
#include "app/commands/accounts/skin_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"
#include "auth/accounts.h"
#include "auth/skin_library.h"
#include "auth/png_test_support.h"
#include "auth/signin_test_support.h"
#include "core/http/factories.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

using testing::code_of;

struct SkinCommands : ::testing::Test {
  varu::testing::TempDir dir;
  desktop::App app{desktop::AppConfig{}, nullptr};
  CommandTable table;

  void SetUp() override {
    add_skin_commands(table);
    app.state().manage(std::make_shared<auth::skins::SkinLibrary>(dir / "skins"));
    // The returned store isn't kept, as these tests need no accounts in it.
    ASSERT_TRUE(testing::manage_memory_accounts(app, dir.path()));
  }

  CommandOutput call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    return testing::call_command(app, table, name, args);
  }
};

TEST_F(SkinCommands, AddFileNamesTheSkinAfterTheFileAndUpdateReadsTheVariant) {
  // Written to "Skins", which on a case-sensitive file system is not the library's own "skins"
  // folder, so the command has to bring the picture in.
  const auto path = dir.write("Skins/cool_blue-skin.png", auth::testing::encode_png(auth::testing::PngSpec{}));
  auto added = call("skin_add_file", {{"path", path.string()}});
  ASSERT_TRUE(added) << code_of(added);
  const auto view = nlohmann::json::parse(*added);
  EXPECT_EQ(view["name"], "cool blue skin");
  // The same picture again gives the same answer, id included. The empty list after the single
  // delete at the end confirms that no second entry was made.
  EXPECT_EQ(*call("skin_add_file", {{"path", path.string()}}), *added);
  const std::string id = view["id"];

  struct Case {
    nlohmann::json variant;
    std::string code;
  };
  // The second case is an object, {"classic":null}: the JSON library reads a list of pairs that
  // start with a string as keys and values. Null counts as no variant and passes.
  for (const auto& c : std::vector<Case>{{"slim", "ok"}, {{{"classic", nullptr}}, "ok"}, {nullptr, "ok"},
                                         {"Slim", "refused"}, {7, "refused"}}) {
    EXPECT_EQ(code_of(call("skin_update", {{"skinId", id}, {"variant", c.variant}})), c.code) << c.variant.dump();
  }
  // With neither name nor variant the update still succeeds and the name stays.
  EXPECT_EQ(nlohmann::json::parse(*call("skin_update", {{"skinId", id}}))["name"], "cool blue skin");
  EXPECT_EQ(code_of(call("skin_update", {{"skinId", "nope"}})), "not_found");
  EXPECT_EQ(code_of(call("skin_add_file", {{"path", (dir / "missing.png").string()}})), "io");
  EXPECT_EQ(*call("skin_delete", {{"skinId", id}}), "null");
  EXPECT_EQ(*call("skins_list"), "[]");
}

TEST_F(SkinCommands, WardrobeCommandsRefuseUnknownAndOfflineAccounts) {
  EXPECT_EQ(code_of(call("account_wardrobe", {{"accountId", "nobody"}})), "not_found");
  // The skin is looked up before the account, so this "not_found" is about the skin "abc".
  EXPECT_EQ(code_of(call("account_skin_apply", {{"accountId", "nobody"}, {"skinId", "abc"}})), "not_found");
  EXPECT_EQ(code_of(call("skin_add_player", {{"name", "not a name"}})), "skin_bad_name");
}


// The account skin commands against a loopback fake of the Minecraft
// services, with a Microsoft account whose game token is fresh.
struct AccountSkinCommands : SkinCommands {
  varu::testing::FakeSignIn fake;
  // Shared with the account store through open_store, so tokens saved here are the ones the
  // commands find.
  std::shared_ptr<auth::MemoryStore> tokens = std::make_shared<auth::MemoryStore>();
  const std::string id = "0123456789abcdef0123456789abcdef";
  std::string classic_id, slim_id;

  void SetUp() override {
    add_skin_commands(table);
    auto library = std::make_shared<auth::skins::SkinLibrary>(dir / "skins");
    app.state().manage(library);
    auth::accounts::Settings s(core::shared_http_client());
    s.endpoints = auth::testing::fake_endpoints(fake);
    // The folder is ignored: whatever path is asked for, the in-memory store above is handed out.
    s.open_store = [this](const std::filesystem::path&) { return tokens; };
    auto store = *auth::accounts::load_file(dir.path(), std::move(s));
    auth::Secrets secrets;
    // An expiry well ahead keeps the token in use as it is. The tests later look for this very
    // "mc-good" in the authorization header.
    secrets.minecraft = auth::ExpiringToken{auth::SecretText(std::string_view("mc-good")), auth::chain::unix_now() + 100000};
    ASSERT_TRUE(tokens->save(id, secrets));
    store->with_file([&](auth::AccountsFile& f) {
      // The record's id must equal the one the tokens were saved under, or the account would have
      // none.
      auth::accounts::upsert_account(f, auth::AccountRecord{.id = id, .username = "Steve", .added_at = "t"});
      auth::accounts::upsert_account(
          f, auth::AccountRecord{.id = "off", .kind = auth::AccountKind::Offline, .username = "O", .added_at = "t"});
    });
    app.state().manage(store);
    // The fake knows only the tokens it issued: serve the profile to ours.
    fake.server().route(varu::testing::FakeSignIn::kProfile,
                        varu::testing::Reply{.body = R"({"id":")" + id + R"(","name":"Steve","skins":[{"id":"s1","state":"ACTIVE",)"
                                                     R"("url":"http://textures.minecraft.net/texture/abc","variant":"SLIM"}]})",
                                             .content_type = "application/json"});
    // Two library skins: the same picture but for one pixel, one classic, one slim.
    auth::testing::PngSpec other;
    // The top left pixel gets red 99 and the rest 10. Identical pictures would be taken for one
    // skin, as the file test above shows, and the two ids would be the same.
    other.pixel = [](std::uint32_t x, std::uint32_t y) {
      return std::vector<std::uint16_t>{static_cast<std::uint16_t>(x == 0 && y == 0 ? 99 : 10), 20, 30, 255};
    };
    classic_id = added(auth::skins::add_file(*library, auth::testing::encode_png({}), "c", auth::SkinVariant::Classic));
    slim_id = added(auth::skins::add_file(*library, auth::testing::encode_png(other), "s", auth::SkinVariant::Slim));
  }
  // A failed add gives an empty id instead of reading an absent value, and the tests that use the
  // id then fail.
  static std::string added(const core::Result<auth::skins::SkinView>& v) { return v ? v->id : ""; }
};

TEST_F(AccountSkinCommands, WardrobeAndCapeCommandsSendTheirRequests) {
  auto wardrobe = call("account_wardrobe", {{"accountId", id}});
  ASSERT_TRUE(wardrobe) << code_of(wardrobe);
  // The profile said http and "SLIM"; the answer has https and the lower-case word that
  // skin_update also takes.
  EXPECT_EQ(*wardrobe, R"({"skin":{"url":"https://textures.minecraft.net/texture/abc","variant":"slim"},"capes":[]})");

  // A string sets the cape, the empty string included; null or no key hides it.
  const std::string cape_path = "/mc/minecraft/profile/capes/active";
  // This profile has no skins or capes, hence the null skin and the empty list expected from each
  // case below.
  fake.server().route(cape_path, varu::testing::Reply{.body = R"({"id":")" + id + R"(","name":"Steve"})",
                                                      .content_type = "application/json"});
  struct Case {
    nlohmann::json args;
    std::string method, body;
  };
  for (const auto& c : std::vector<Case>{{{{"accountId", id}, {"capeId", "c1"}}, "PUT", R"({"capeId":"c1"})"},
                                         {{{"accountId", id}, {"capeId", ""}}, "PUT", R"({"capeId":""})"},
                                         {{{"accountId", id}, {"capeId", nullptr}}, "DELETE", ""},
                                         {{{"accountId", id}}, "DELETE", ""}}) {
    auto out = call("account_cape_set", c.args);
    ASSERT_TRUE(out) << code_of(out) << " " << c.args.dump();
    EXPECT_EQ(*out, R"({"skin":null,"capes":[]})");
    // The fake keeps the requests of earlier cases too, so the last one is the one just sent.
    const auto req = fake.requests(cape_path).back();
    EXPECT_EQ(req.method, c.method) << c.args.dump();
    EXPECT_EQ(req.body, c.body) << c.args.dump();
    EXPECT_EQ(req.header("authorization"), "Bearer mc-good");
  }
  // A number is a wrong type, not an absent cape: it is refused while the arguments are read and
  // doesn't hide the cape.
  EXPECT_EQ(code_of(call("account_cape_set", {{"accountId", id}, {"capeId", 7}})), "refused");
  EXPECT_EQ(code_of(call("account_skin_reset", {{"accountId", "off"}})), "skin_offline_account");
}

TEST_F(AccountSkinCommands, SkinApplyUploadsTheLibraryFileWithItsModel) {
  const std::string skins_path = "/mc/minecraft/profile/skins";
  fake.server().route(skins_path, varu::testing::Reply{.body = R"({"id":")" + id + R"(","name":"Steve"})",
                                                       .content_type = "application/json"});
  // Both models are applied in turn, so a variant that was fixed or left over from the first
  // upload would fail the second.
  for (const auto& [skin, variant] : std::vector<std::pair<std::string, std::string>>{{slim_id, "slim"}, {classic_id, "classic"}}) {
    auto out = call("account_skin_apply", {{"accountId", id}, {"skinId", skin}});
    ASSERT_TRUE(out) << code_of(out);
    const auto req = fake.requests(skins_path).back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.form.at("variant").content, variant);
    // The upload must be the library's file byte for byte, not a picture encoded anew.
    EXPECT_EQ(req.form.at("file").content, varu::testing::TempDir::read(dir / "skins" / (skin + ".png")));
    EXPECT_EQ(req.form.at("file").filename, "skin.png");
    EXPECT_EQ(req.form.at("file").content_type, "image/png");
  }
  // Taken after the good uploads; the same count at the end shows that none of the refusals below
  // sent one.
  const auto uploads = fake.count(skins_path);

  // Checked before anything is sent: an unknown id, a file replaced by hand
  // with a wrong size, and an offline account (after the file was read).
  EXPECT_EQ(code_of(call("account_skin_apply", {{"accountId", id}, {"skinId", "0000000000000000"}})), "not_found");
  // Only the picture changes. The library's list still has the entry, so the refusal has to come
  // from the check of the file.
  dir.write("skins/" + slim_id + ".png", auth::testing::encode_png({.width = 64, .height = 48}));
  EXPECT_EQ(code_of(call("account_skin_apply", {{"accountId", id}, {"skinId", slim_id}})), "skin_wrong_size");
  EXPECT_EQ(code_of(call("account_skin_apply", {{"accountId", "off"}, {"skinId", slim_id}})), "skin_wrong_size");
  // The classic picture is still intact, so the command gets as far as the account and refuses
  // that.
  EXPECT_EQ(code_of(call("account_skin_apply", {{"accountId", "off"}, {"skinId", classic_id}})), "skin_offline_account");
  std::filesystem::remove(dir / "skins" / (classic_id + ".png"));
  // The entry is still listed but its file is gone, which is a read error and not "not_found".
  EXPECT_EQ(code_of(call("account_skin_apply", {{"accountId", "off"}, {"skinId", classic_id}})), "io");
  EXPECT_EQ(fake.count(skins_path), uploads);
}

}  // namespace
}  // namespace varu::app
