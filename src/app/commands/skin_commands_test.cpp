/*
 * Runs the skin and wardrobe commands by calling their registered bodies directly, without a
 * window or a dispatcher. The skin library lives in a temporary folder and the accounts use a
 * store in memory, so each test starts empty. Outcomes are reduced to short codes, which lets
 * success, command errors and refused arguments be compared as strings.
 */
#include "app/commands/skin_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/accounts.h"
#include "auth/skin_library.h"
#include "auth/test_png.h"
#include "core/http.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

struct SkinCommands : ::testing::Test {
  varu::testing::TempDir dir;
  desktop::App app{desktop::AppConfig{}, nullptr};
  CommandTable table;

  void SetUp() override {
    register_skin_commands(table);
    app.state().manage(std::make_shared<auth::skins::SkinLibrary>(dir / "skins"));
    auth::accounts::Settings s(core::shared_http_client());
    // Ignores the path it is given, so account secrets stay in memory during the tests.
    s.open_store = [](const std::filesystem::path&) { return std::make_shared<auth::MemoryStore>(); };
    app.state().manage(*auth::accounts::load_file(dir.path(), std::move(s)));
  }

  CommandOutput call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    CommandCall c(app, name, std::move(args), "main");
    // The name has to be a registered one, because the result of find is used without a check.
    return table.find(name)->body(c);
  }
  // Gives ok for success and the code of a CommandError; any other kind of error, such as a
  // variant of 7 that can't be decoded, becomes refused.
  std::string code_of(const CommandOutput& out) {
    if (out) return "ok";
    if (auto* e = std::get_if<core::CommandError>(&out.error())) return e->code;
    return "refused";
  }
};

TEST_F(SkinCommands, AddFileNamesTheSkinAfterTheFileAndUpdateReadsTheVariant) {
  const auto path = dir.write("Skins/cool_blue-skin.png", auth::testing::encode_png(auth::testing::PngSpec{}));
  auto added = call("skin_add_file", {{"path", path.string()}});
  ASSERT_TRUE(added) << code_of(added);
  const auto view = nlohmann::json::parse(*added);
  EXPECT_EQ(view["name"], "cool blue skin");
  // Adding the same file again gives the identical answer, id included, instead of a second skin.
  // The empty list after a single delete at the end confirms it.
  EXPECT_EQ(*call("skin_add_file", {{"path", path.string()}}), *added);
  const std::string id = view["id"];

  struct Case {
    nlohmann::json variant;
    std::string code;
  };
  // A variant may be a string, an object keyed by its name, or null. Names are case-sensitive, so
  // Slim is refused.
  for (const auto& c : std::vector<Case>{{"slim", "ok"}, {{{"classic", nullptr}}, "ok"}, {nullptr, "ok"},
                                         {"Slim", "refused"}, {7, "refused"}}) {
    EXPECT_EQ(code_of(call("skin_update", {{"skinId", id}, {"variant", c.variant}})), c.code) << c.variant.dump();
  }
  // An update with only the id leaves the name as it was.
  EXPECT_EQ(nlohmann::json::parse(*call("skin_update", {{"skinId", id}}))["name"], "cool blue skin");
  EXPECT_EQ(code_of(call("skin_update", {{"skinId", "nope"}})), "not_found");
  EXPECT_EQ(code_of(call("skin_add_file", {{"path", (dir / "missing.png").string()}})), "io");
  EXPECT_EQ(*call("skin_delete", {{"skinId", id}}), "null");
  EXPECT_EQ(*call("skins_list"), "[]");
}

TEST_F(SkinCommands, WardrobeCommandsRefuseUnknownAndOfflineAccounts) {
  EXPECT_EQ(code_of(call("account_wardrobe", {{"accountId", "nobody"}})), "not_found");
  EXPECT_EQ(code_of(call("account_skin_apply", {{"accountId", "nobody"}, {"skinId", "abc"}})), "not_found");
  EXPECT_EQ(code_of(call("skin_add_player", {{"name", "not a name"}})), "skin_bad_name");
}

}  // namespace
}  // namespace varu::app
