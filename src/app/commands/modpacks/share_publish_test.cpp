/*
 * Tests publishing an instance as a link and pushing new versions of it, through the share_create
 * and share_push commands and a fake share service. The fixture's helpers run a command, read back
 * the stored sent record or set up an online account, and the tests compare the answer, the record
 * on disk and the requests the service got. A push needs the record a create wrote, so most push
 * tests create first. The order of the checks matters as well: record, recipe, stored code,
 * service address, and only then a request.
 */
#include <gtest/gtest.h>

#include "app/commands/content/content_command_test_support.h"
#include "auth/accounts.h"
#include "auth/secrets/file.h"
#include "content/share/spec.h"
#include "content/share/spec_json.h"
#include "online/account/account.h"
#include "online/share_code.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::json;
using varu::testing::FakeVaruService;
using HttpReply = varu::testing::Reply;
using testing::Reply;

class SharePublish : public testing::ShareCommandFixture {
 protected:
  void SetUp() override {
    ShareCommandFixture::SetUp();
    // A vanilla instance needs no loader version, so its recipe can be built, unlike that of the
    // fixture's "f".
    add_instance("v", game::new_instance_config("Vanilla", "1.21"));
  }

  Reply create(const std::string& id, const J& options = J::object()) {
    return call("share_create", {{"instanceId", id}, {"options", options}});
  }
  Reply push(const std::string& id, const J& options = J::object()) {
    return call("share_push", {{"instanceId", id}, {"options", options}});
  }
  // A failed read fails the test and gives an empty result, so callers that go on to use the
  // record assert on it first.
  std::optional<content::Sent> sent(const std::string& id) {
    auto read = content::read_sent(share_dir(id));
    EXPECT_TRUE(read) << read.error().to_string();
    return read ? *read : std::nullopt;
  }
  std::size_t puts(const std::string& code) {
    std::size_t n = 0;
    // Other requests for the share use the same path, so only the method tells a pushed version
    // apart.
    for (const auto& r : service.requests(FakeVaruService::share_path(code))) n += r.method == "PUT";
    return n;
  }

  // An online account managed beside the links, its token store in the
  // data folder; `stored` leaves a sign-in the fake service accepts.
  void manage_account(bool signed_in, bool stored) {
    auto tokens = std::make_shared<auth::FileStore>(dir / "secrets.json");
    if (stored) {
      auth::Secrets s;
      s.varu_refresh_token = auth::SecretText(service.issue_refresh_token());
      ASSERT_TRUE(tokens->save("varu-account", s));
    }
    auth::accounts::Settings settings(core::shared_http_client());
    // Ignores the path it is given and hands out the store filled above, so the account code finds
    // exactly the token this test left or didn't leave.
    settings.open_store = [tokens](const fs::path&) -> std::shared_ptr<auth::SecretStore> { return tokens; };
    auto accounts = auth::accounts::load_file(dir.path(), std::move(settings));
    ASSERT_TRUE(accounts);
    auto account = online::load_varu_account_state({"https://session.example.test", service.base()}, dir.path(),
                                                   core::shared_http_client(), *accounts, {});
    // The flag is set by hand, so being signed in and having a stored token can be varied apart
    // from each other.
    online::update_varu_account_state(*account, [&](online::VaruAccountState& s) { s.signed_in = signed_in; });
    app.state().manage(account);
  }
  // Creates a link with the account in the given state and checks the first publishing request.
  // The link has to be made in any case; only the header may differ.
  void expect_authorization(bool signed_in, bool stored, bool authorized) {
    manage_account(signed_in, stored);
    const auto r = create("v");
    ASSERT_TRUE(r.ok) << r.text;
    const auto header = service.requests(FakeVaruService::kShares).at(0).header("Authorization");
    EXPECT_EQ(header.has_value(), authorized);
    if (header) {
      // "Bearer " is seven characters long, so a greater size means that a token really follows.
      EXPECT_TRUE(header->starts_with("Bearer ") && header->size() > 7) << *header;
    }
    // The stored token is traded for a fresh one only when the account is signed in and has one; a
    // signed-out account with a token left over must not cause a refresh.
    EXPECT_EQ(service.count(FakeVaruService::kRefresh), signed_in && stored ? 1u : 0u);
  }
};

TEST_F(SharePublish, TheRecipeComesBeforeTheService) {
  // With no service address, "f" still fails on its loader while "v" gets as far as
  // share_unavailable, which shows that the recipe is built first.
  links->api.base.reset();
  // "f" is a Fabric instance whose loader version isn't known yet.
  EXPECT_EQ(create("f").code(), "share_loader_unknown");
  EXPECT_EQ(create("v").code(), "share_unavailable");
  EXPECT_EQ(create("gone").code(), "instance_not_found");
  EXPECT_TRUE(service.server().requests().empty());
  EXPECT_FALSE(fs::exists(share_dir("v")));
}

// The edit token is what allows later pushes and deletion, so it has to reach sent.json but not
// the answer, neither as a member nor as a bare value.
TEST_F(SharePublish, ALinkIsMadeAndItsTokenKeptOnlyOnDisk) {
  service.next_share_code("AbCd1234");
  const auto r = create("v", {{"sharedBy", " Alex "}, {"server", {{"address", "play.example.org"}}}});
  ASSERT_TRUE(r.ok) << r.text;
  const auto published = service.share("AbCd1234");
  ASSERT_TRUE(published);
  EXPECT_EQ(r.value["code"], "AbCd1234");
  // The fake answers an address of its own; the link is built here.
  EXPECT_EQ(r.value["url"], online::share_page_prefix() + "AbCd1234");
  EXPECT_EQ(r.value["version"], 1);
  EXPECT_EQ(r.value["createdAt"], r.value["updatedAt"]);
  // Options come back complete: the files that weren't given become an empty list, and the spaces
  // around the name are kept as typed.
  EXPECT_EQ(r.value["options"],
            J::parse(R"({"files":[],"server":{"address":"play.example.org"},"sharedBy":" Alex "})"));
  EXPECT_EQ(r.text.find("editToken"), std::string::npos);
  EXPECT_EQ(r.text.find(published->edit_token), std::string::npos);

  const auto on_disk = sent("v");
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->edit_token, published->edit_token);
  EXPECT_EQ(on_disk->digest, r.value["digest"]);
  // Computed again from what the service received, so the stored digest is shown to belong to the
  // recipe that was really published.
  EXPECT_EQ(on_disk->digest, content::share_spec_digest(*content::parse_share_spec(published->spec)));
  EXPECT_EQ(usage_events(), std::vector<std::string>{"share_created"});
  // Without an account there is no Authorization.
  EXPECT_FALSE(service.requests(FakeVaruService::kShares).at(0).header("Authorization"));

  // A second create publishes another link and replaces the record.
  service.next_share_code("Zz999999");
  const auto again = create("v");
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(again.value["code"], "Zz999999");
  EXPECT_EQ(sent("v")->code, "Zz999999");
  EXPECT_EQ(sent("v")->edit_token, service.share("Zz999999")->edit_token);
  EXPECT_EQ(again.value["options"], J::parse(R"({"files":[],"server":null,"sharedBy":null})"));
}

// The account's state is one per application, so each case is a test.
TEST_F(SharePublish, SignedOutTheLinkGoesWithoutAToken) { expect_authorization(false, true, false); }
TEST_F(SharePublish, SignedInTheLinkGoesWithTheAccountsToken) { expect_authorization(true, true, true); }
// A missing token isn't an error here: the link is published as if signed out, without a header or
// a refresh.
TEST_F(SharePublish, SignedInWithoutATokenTheLinkStillGoes) { expect_authorization(true, false, false); }

TEST_F(SharePublish, AFailedWriteFailsTheCreateThoughTheLinkIsPublished) {
  // A file where the share folder goes fails the write (not a folder, so
  // it holds as root too).
  write_file(share_dir("v"), "in the way");
  service.next_share_code("AbCd1234");
  const auto r = create("v");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.code(), "io") << r.text;
  // The write comes after publishing and nothing is taken back when it fails, so the share stays
  // on the service without a local record.
  EXPECT_TRUE(service.share("AbCd1234"));
  EXPECT_EQ(varu::testing::TempDir::read(share_dir("v")), "in the way");
}

TEST_F(SharePublish, PushesANewVersionEachTime) {
  service.next_share_code("AbCd1234");
  ASSERT_TRUE(create("v", {{"files", J::array()}, {"sharedBy", "Alex"}}).ok);
  const auto first = sent("v");
  const auto one = push("v", {{"sharedBy", "Alex"}});
  ASSERT_TRUE(one.ok) << one.text;
  // The same options again give the same digest, yet a further version: an unchanged recipe is
  // still sent. Versions run 1 for the create, then 2 and 3 here, 4 for Sam and 5 for the empty
  // options.
  const auto two = push("v", {{"sharedBy", "Alex"}});
  ASSERT_TRUE(two.ok) << two.text;
  EXPECT_EQ(one.value["version"], 2);
  EXPECT_EQ(two.value["version"], 3);
  EXPECT_EQ(one.value["digest"], two.value["digest"]);
  EXPECT_EQ(one.value["digest"], first->digest);
  EXPECT_EQ(puts("AbCd1234"), 2u);
  // The options of a push replace the stored ones, also by empty ones.
  const auto sam = push("v", {{"sharedBy", "Sam"}});
  EXPECT_EQ(sam.value["options"]["sharedBy"], "Sam");
  // The sharer's name is part of the recipe, so changing it alone changes the digest.
  EXPECT_NE(sam.value["digest"], first->digest);
  const auto empty = push("v");
  EXPECT_EQ(empty.value["version"], 5);
  EXPECT_EQ(empty.value["options"], J::parse(R"({"files":[],"server":null,"sharedBy":null})"));
  EXPECT_EQ(empty.text.find("editToken"), std::string::npos);
  const auto now = sent("v");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->version, 5u);
  // A push renews the version, digest and options; the token, creation time and address stay those
  // of the create.
  EXPECT_EQ(now->edit_token, first->edit_token);
  EXPECT_EQ(now->created_at, first->created_at);
  EXPECT_EQ(now->url, first->url);
  EXPECT_FALSE(now->options.shared_by);
  EXPECT_EQ(J::parse(service.requests(FakeVaruService::share_path("AbCd1234")).back().body)["spec"]["name"], "Vanilla");
}

// The record is rewritten only after a usable answer. A status of 200 isn't enough: the body must
// be one JSON object with a version that isn't negative, and nothing after it.
TEST_F(SharePublish, AFailedPushLeavesTheRecord) {
  service.next_share_code("AbCd1234");
  ASSERT_TRUE(create("v").ok);
  const auto before = sent("v");
  const std::string path = FakeVaruService::share_path("AbCd1234");
  const auto json = [](int status, std::string body) {
    return HttpReply{.status = status, .body = std::move(body), .content_type = "application/json"};
  };
  struct Case {
    const char* what;
    HttpReply reply;
    std::string code;
  };
  const Case cases[] = {
      {"refused token", json(403, R"({"error":"forbidden"})"), "share_bad_token"},
      {"negative version", json(200, R"({"version":-1})"), "json"},
      {"empty object", json(200, "{}"), "json"},
      {"text after the object", json(200, R"({"version":4} and more)"), "json"},
      {"server error", json(500, "{}"), "network"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Queues one reply for the next request on this path, so each case meets its own answer.
    service.push(path, c.reply);
    EXPECT_EQ(push("v").code(), c.code);
    EXPECT_EQ(sent("v"), before);
  }
  // Other members beside the version are passed over.
  service.push(path, json(200, R"({"version":7,"note":"x"})"));
  const auto seven = push("v");
  ASSERT_TRUE(seven.ok) << seven.text;
  // The service's number is stored as it is: the record goes from 1 straight to 7, not to a
  // locally counted 2.
  EXPECT_EQ(sent("v")->version, 7u);
}

TEST_F(SharePublish, APushNeedsARecordAndChecksBeforeSending) {
  add_instance("damaged", game::new_instance_config("Damaged", "1.21"));
  write_file(share_dir("damaged") / "sent.json", "{ damaged");
  // The record is looked up first, so even an instance that doesn't exist answers share_not_shared
  // here, where a create says instance_not_found.
  for (const char* id : {"v", "damaged", "gone"}) EXPECT_EQ(push(id).code(), "share_not_shared") << id;
  // A stored code that can't be one is refused without a request, but only
  // after the recipe was built: the recipe's errors come first.
  write_sent("v", "AbCd123");
  write_sent("f", "AbCd123");
  EXPECT_EQ(push("v").code(), "share_not_found");
  EXPECT_EQ(push("f").code(), "share_loader_unknown");
  // Nine characters, one too many, after seven above; the eight of "AbCd1234" pass and get as far
  // as the missing service address.
  write_sent("v", "AbCd12345");
  EXPECT_EQ(push("v").code(), "share_not_found");
  write_sent("v", "AbCd1234");
  links->api.base.reset();
  EXPECT_EQ(push("v").code(), "share_unavailable");
  EXPECT_TRUE(service.server().requests().empty());
}

}  // namespace
}  // namespace varu::app
