/*
 * Checks the profile requests, the error codes and the copy of a player's skin against a fake HTTP
 * server. ProfileFixture loads an account store from a temporary directory, points its endpoints
 * at the fake and saves a token for one Microsoft account; PlayerFixture adds a skin library and a
 * second server that must stay untouched. The tests of apply and add_player set routes first, then
 * make the call and look at the result and the requests the servers recorded. The request builder
 * and the error mapping are also called directly, with no server in between.
 */
#include "auth/profile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/skins.h"
#include "auth/png_test_support.h"
#include "auth/signin_test_support.h"
#include "base/base64.h"
#include "core/command_error.h"
#include "tests/support/temp_dir.h"

namespace varu::auth::skins {
namespace {

using varu::testing::FakeSignIn;
using varu::testing::RecordedRequest;
using varu::testing::Reply;
using varu::testing::TempDir;

// The inactive skin stands first, so code that takes the first entry fails. The variant is in
// capitals, and the second cape has no alias and an empty state, which must come out as "" and
// false.
constexpr const char* kProfileBody =
    R"({"id":"0123456789abcdef0123456789abcdef","name":"Alex","skins":[{"id":"a","state":"INACTIVE","url":"https://x/a"},)"
    R"({"id":"b","state":"ACTIVE","url":"http://textures.minecraft.net/texture/b","variant":"SLIM"}],)"
    R"("capes":[{"id":"c1","state":"ACTIVE","url":"http://textures.minecraft.net/texture/c1","alias":"Migrator"},{"id":"c2","state":"","url":"u2"}]})";

std::string png() { return testing::encode_png(testing::PngSpec{}); }

struct ProfileFixture : ::testing::Test {
  TempDir dir;
  FakeSignIn fake;
  // Stays reachable after the store is loaded, because open_store hands out this same object; that
  // lets a test replace the saved secrets.
  std::shared_ptr<MemoryStore> tokens = std::make_shared<MemoryStore>();
  std::shared_ptr<accounts::Accounts> store;
  const std::string id = "0123456789abcdef0123456789abcdef";

  void SetUp() override {
    accounts::Settings s(auth::testing::local_client());
    s.endpoints = auth::testing::fake_endpoints(fake);
    // Skin URLs on the fake must pass the host check in add_player, so the fake is the texture
    // host too.
    s.endpoints.textures = fake.server().url();
    s.open_store = [this](const std::filesystem::path&) { return tokens; };
    store = *accounts::load_file(dir.path(), std::move(s));
    Secrets secrets;
    // The expiry lies far ahead, so the token is sent as it is and the requests carry "Bearer
    // mc-good".
    secrets.minecraft = ExpiringToken{SecretText(std::string_view("mc-good")), chain::unix_now() + 100000};
    ASSERT_TRUE(tokens->save(id, secrets));
    store->with_file([&](AccountsFile& f) {
      // The id equals the one in kProfileBody; with another one apply would leave the record
      // alone.
      accounts::upsert_account(f, AccountRecord{.id = id, .username = "Old", .added_at = "t"});
      accounts::upsert_account(f, AccountRecord{.id = "off", .kind = AccountKind::Offline, .username = "O", .added_at = "t"});
    });
  }

  void serve(const std::string& path, std::vector<Reply> replies) { fake.server().route("/mc/minecraft/profile" + path, std::move(replies)); }
  std::string code_of(const core::Result<Wardrobe>& r) { return r ? "ok" : core::error_code(r.error()); }
};

TEST_F(ProfileFixture, ReadUpdatesTheRecordAndAnswersTheWardrobe) {
  serve("", {Reply{.body = kProfileBody, .content_type = "application/json"}});
  auto w = apply(*store, id, request::Fetch{});
  ASSERT_TRUE(w) << w.error().to_string();
  // Compared as text, so the order of the keys is checked along with the values.
  EXPECT_EQ(serialize_wardrobe(*w).dump(),
            R"({"skin":{"url":"https://textures.minecraft.net/texture/b","variant":"slim"},"capes":[)"
            R"({"id":"c1","alias":"Migrator","url":"https://textures.minecraft.net/texture/c1","active":true},)"
            R"({"id":"c2","alias":"","url":"u2","active":false}]})");
  auto record = accounts::find_account(*store, id);
  EXPECT_EQ(record->username, "Alex");
  EXPECT_EQ(record->skin->variant, "slim");
  EXPECT_EQ(record->cape_url, "https://textures.minecraft.net/texture/c1");
  const auto req = fake.requests("/mc/minecraft/profile").back();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.header("authorization"), "Bearer mc-good");
  EXPECT_EQ(code_of(apply(*store, "off", request::Fetch{})), "skin_offline_account");
  EXPECT_EQ(code_of(apply(*store, "nobody", request::Fetch{})), "not_found");
}

TEST_F(ProfileFixture, RequestsOfEachOperation) {
  auto up = build_profile_request(store->settings().endpoints, request::UploadSkin{true, std::string(2000, 'p')}, "t");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->method, "POST");
  const auto ct = core::find_header(up->headers, "content-type");
  ASSERT_TRUE(ct);
  const std::string b = std::string(*ct).substr(std::string("multipart/form-data; boundary=").size());
  ASSERT_EQ(b.size(), 37u);
  EXPECT_EQ(b.substr(0, 5), "varu-");
  // Each random byte gives two digits after the five characters of "varu-", so byte 6 starts at 5
  // + 12 and byte 8 at 5 + 16: the version digit and the variant digit.
  EXPECT_EQ(b[5 + 12], '4');
  EXPECT_NE(std::string("89ab").find(b[5 + 16]), std::string::npos);
  EXPECT_EQ(up->body, "--" + b + "\r\nContent-Disposition: form-data; name=\"variant\"\r\n\r\nslim\r\n--" + b +
                          "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"skin.png\"\r\nContent-Type: image/png\r\n\r\n" +
                          std::string(2000, 'p') + "\r\n--" + b + "--\r\n");
  auto other = build_profile_request(store->settings().endpoints, request::UploadSkin{false, "x"}, "t");
  EXPECT_NE(*core::find_header(other->headers, "content-type"), *ct);
  EXPECT_NE(other->body.find("\r\n\r\nclassic\r\n"), std::string::npos);
  auto cape = build_profile_request(store->settings().endpoints, request::SetCape{"c1"}, "t");
  EXPECT_EQ(cape->method, "PUT");
  EXPECT_EQ(cape->body, R"({"capeId":"c1"})");
  EXPECT_TRUE(cape->url.ends_with("/minecraft/profile/capes/active"));
  auto hide = build_profile_request(store->settings().endpoints, request::HideCape{}, "t");
  EXPECT_EQ(hide->method, "DELETE");
  EXPECT_TRUE(hide->body.empty());
  auto reset = build_profile_request(store->settings().endpoints, request::ResetSkin{}, "t");
  EXPECT_TRUE(reset->url.ends_with("/minecraft/profile/skins/active"));
}

TEST_F(ProfileFixture, RefusedAnswers) {
  struct Case {
    ProfileRequest request;
    int status;
    bool json;
    std::string body;
    std::string code;
  };
  // The same 400 gives different codes by request and body. The cape rows show that "own" is found
  // inside "owner" and in capitals, and that a body not marked as JSON is ignored even when its
  // text would match. 503 and 302 show the two sides of the default branch.
  const std::vector<Case> cases = {
      {request::UploadSkin{false, png()}, 400, false, "", "skin_rejected"},
      {request::SetCape{"c"}, 400, true, R"({"errorMessage":"profile does not OWN cape"})", "cape_not_owned"},
      {request::SetCape{"c"}, 400, true, R"({"errorMessage":"the owner said no"})", "cape_not_owned"},
      {request::SetCape{"c"}, 400, false, R"({"errorMessage":"profile does not OWN cape"})", "skin_failed"},
      {request::SetCape{"c"}, 400, true, R"({"errorMessage":""})", "skin_failed"},
      {request::ResetSkin{}, 400, false, "", "skin_failed"},
      {request::HideCape{}, 400, false, "", "skin_failed"},
      {request::Fetch{}, 404, false, "", "skin_no_profile"},
      {request::UploadSkin{false, png()}, 404, false, "", "skin_failed"},
      {request::Fetch{}, 429, false, "", "skin_rate_limited"},
      {request::Fetch{}, 503, false, "", "network"},
      {request::Fetch{}, 302, false, "", "skin_failed"},
  };
  for (const auto& c : cases) {
    http::HttpReply reply{c.body, "https://api/minecraft/profile", std::nullopt, static_cast<std::uint16_t>(c.status), c.json};
    EXPECT_EQ(core::error_code(profile_change_error(reply, c.request)), c.code) << c.status << " " << c.body;
  }
  http::HttpReply unavailable{"", "https://api/x", std::nullopt, 503, false};
  const auto e = profile_change_error(unavailable, request::Fetch{});
  EXPECT_EQ(e.get<core::NetworkError>()->status, 503);
  // 200 is the one status that passes; 201 shows that other successes don't.
  for (const auto& [status, code] : std::vector<std::pair<int, std::string>>{
           {200, "ok"}, {204, "skin_player_not_found"}, {404, "skin_player_not_found"}, {429, "skin_lookup_busy"}, {201, "network"}}) {
    auto r = lookup_error(http::HttpReply{"", "u", std::nullopt, static_cast<std::uint16_t>(status), false});
    EXPECT_EQ(r ? "ok" : core::error_code(r.error()), code) << status;
  }
}

TEST_F(ProfileFixture, A401IsRetriedOnceWithFreshCredentials) {
  // Tokens the fake renews from: a refresh token it issued.
  core::HttpRequest req{"POST", store->settings().endpoints.token, {},
                        "grant_type=authorization_code&code=fake-authorization-code&code_verifier=v"};
  // The fake must have issued a refresh token before refresh_tokens().back() is read below, and
  // this exchange makes it do so.
  ASSERT_TRUE(http::send(store->http(), req));
  Secrets secrets;
  secrets.ms_refresh_token = SecretText(fake.refresh_tokens().back());
  // By its expiry this token looks good for long, so it takes the 401 to show that it is refused.
  secrets.minecraft = ExpiringToken{SecretText(std::string_view("mc-revoked")), chain::unix_now() + 100000};
  ASSERT_TRUE(tokens->save(id, secrets));

  // Answers by token and not by turn, so apply succeeds only if its second request carries a new
  // one.
  fake.server().route("/mc/minecraft/profile", [](const RecordedRequest& r) {
    if (r.header("authorization") == "Bearer mc-revoked") return Reply{.status = 401};
    return Reply{.body = kProfileBody, .content_type = "application/json"};
  });
  auto w = apply(*store, id, request::Fetch{});
  ASSERT_TRUE(w) << w.error().to_string();
  const auto requests = fake.requests("/mc/minecraft/profile");
  // Exactly one request may carry the old token: two would mean that it was still in use for the
  // retry.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const RecordedRequest& r) { return r.header("authorization") == "Bearer mc-revoked"; }),
            1);
  EXPECT_NE(requests.back().header("authorization"), "Bearer mc-revoked");

  // Now each token is refused, so the retry fails as well and the 401 reaches the caller as an
  // error.
  serve("", {Reply{.status = 401}});
  EXPECT_EQ(code_of(apply(*store, id, request::Fetch{})), "skin_signed_out");
}

TEST_F(ProfileFixture, AChangeWithoutAProfileAnswerIsFollowedByARead) {
  // A 204 has no body to parse, which sends apply into its extra read.
  serve("/skins/active", {Reply{.status = 204}});
  serve("", {Reply{.body = kProfileBody, .content_type = "application/json"}});
  auto w = apply(*store, id, request::ResetSkin{});
  ASSERT_TRUE(w) << w.error().to_string();
  EXPECT_EQ(fake.requests("/mc/minecraft/profile/skins/active").front().method, "DELETE");
  // The count is by exact path, so the DELETE isn't in this number: the one request is the read
  // that followed.
  EXPECT_EQ(fake.requests("/mc/minecraft/profile").size(), 1u);
}

struct PlayerFixture : ProfileFixture {
  // Stands for a server that isn't the texture host; its request count shows whether add_player
  // went there.
  varu::testing::HttpServer foreign;
  TempDir lib_dir;
  SkinLibrary library{lib_dir / "skins"};

  // Builds a session answer as add_player expects it: the textures JSON goes in as base64 inside a
  // property. Calling it again replaces the previous answer, which lets one test go through
  // several profiles.
  void session(const std::string& textures_json) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(textures_json.data());
    const std::string value = base::base64_encode(std::span<const std::uint8_t>(bytes, textures_json.size()));
    // The first /session is the fake's endpoint prefix, the second belongs to the path that
    // add_player appends.
    fake.server().route("/session/session/minecraft/profile/" + id,
                        Reply{.body = R"({"id":")" + id + R"(","name":"Alex","properties":[{"name":"textures","value":")" + value + R"("}]})",
                              .content_type = "application/json"});
  }
  std::string code_of(const core::Result<SkinView>& r) { return r ? "ok" : core::error_code(r.error()); }
};

TEST_F(PlayerFixture, CopiesAPlayersSkinFromTheTextureHostOnly) {
  fake.server().route("/mc/minecraft/profile/lookup/name/Alex", Reply{.body = R"({"id":")" + id + R"(","name":"Alex"})", .content_type = "application/json"});
  fake.server().route("/texture/alex", Reply{.body = png(), .content_type = "image/png"});
  session(R"({"textures":{"SKIN":{"url":")" + fake.server().url("/texture/alex") + R"(","metadata":{"model":"SLIM"}}}})");
  // The blanks check the trimming, and the capitals in "SLIM" above must still give the Slim
  // variant.
  auto added = add_player(*store, library, "  Alex ");
  ASSERT_TRUE(added) << added.error().to_string();
  EXPECT_EQ(added->name, "Alex");
  EXPECT_EQ(added->variant, SkinVariant::Slim);
  // A UUID with hyphens skips the name lookup.
  const auto lookups = fake.requests("/mc/minecraft/profile/lookup/name/Alex").size();
  auto by_id = add_player(*store, library, "01234567-89ab-cdef-0123-456789abcdef");
  ASSERT_TRUE(by_id);
  // The same image added again gives back the id of the first entry.
  EXPECT_EQ(by_id->id, added->id);
  EXPECT_EQ(fake.requests("/mc/minecraft/profile/lookup/name/Alex").size(), lookups);

  // A texture on another host is never fetched.
  foreign.route("/evil", Reply{.body = png(), .content_type = "image/png"});
  session(R"({"textures":{"SKIN":{"url":")" + foreign.url("/evil") + R"("}}})");
  auto refused = add_player(*store, library, id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(core::error_code(refused.error()), "network");
  EXPECT_NE(refused.error().to_string().find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(foreign.count("/evil"), 0u);

  // A download over the cap is cut off at 1,048,577 bytes.
  fake.server().route("/texture/huge", Reply{.body = std::string(3'000'000, 'x'), .content_type = "image/png"});
  session(R"({"textures":{"SKIN":{"url":")" + fake.server().url("/texture/huge") + R"("}}})");
  auto huge = add_player(*store, library, id);
  EXPECT_EQ(core::error_detail(huge.error()), "1048577 bytes");

  // A textures map without SKIN is a default skin, while the profile without properties that
  // follows is bad data.
  session(R"({"textures":{}})");
  EXPECT_EQ(code_of(add_player(*store, library, id)), "skin_player_default");
  fake.server().route("/session/session/minecraft/profile/" + id, Reply{.body = R"({"name":"Alex"})", .content_type = "application/json"});
  EXPECT_EQ(code_of(add_player(*store, library, id)), "invalid_data");
  // Blank input is trimmed to nothing, "seventeen_chars_x" is one character over the limit of 16,
  // and a space inside a name isn't allowed.
  for (const char* bad : {"", "   ", "seventeen_chars_x", "a b"}) EXPECT_EQ(code_of(add_player(*store, library, bad)), "skin_bad_name") << bad;
  // The answer has no JSON, so the status has to be checked before the body is read.
  fake.server().route("/mc/minecraft/profile/lookup/name/Nobody", Reply{.status = 204});
  EXPECT_EQ(code_of(add_player(*store, library, "Nobody")), "skin_player_not_found");
}

}  // namespace
}  // namespace varu::auth::skins
