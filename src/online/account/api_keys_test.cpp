#include "online/account/api_keys.h"

#include <gtest/gtest.h>

#include "core/command_error.h"
#include "online/account/account_test_support.h"

namespace varu::online {
namespace {

using testing::expect_kept_or_refused;
using testing::json_reply;
using varu::testing::FakeVaruService;

TEST(ApiKeyRules, NamesAndIds) {
  struct Name {
    std::string given;
    std::optional<std::string> sent;  // none: refused
  };
  std::string e64, e65;
  for (int i = 0; i < 64; ++i) e64 += "\u00e9";
  e65 = std::string(65, 'a');
  const std::vector<Name> names{
      {"  my key  ", "my key"},  {"build\n", "build"},     {e64, e64},
      {e65, std::nullopt},       {"   ", std::nullopt},    {"\u3000\u3000", std::nullopt},
      {"", std::nullopt},        {"a\tb", std::nullopt},   {"a\u0085b", std::nullopt},
      {"a\u0007", std::nullopt}, {"\u00a0ok\u2003", "ok"},
  };
  for (const Name& n : names)
    expect_kept_or_refused(check_key_name(n.given), n.given, n.sent, "varu_key_name_invalid",
                           "Name the key, in 64 characters at most.");
  struct Id {
    std::string id;
    bool ok;
  };
  for (const Id& c : {Id{"Ab-9_z", true}, Id{std::string(64, 'k'), true}, Id{std::string(65, 'k'), false},
                      Id{"", false}, Id{" key", false}, Id{"key/1", false}, Id{"k\u00e9y", false}})
    EXPECT_EQ(valid_key_id(c.id), c.ok) << c.id;
}

struct ApiKeys : testing::SignedInAccount {};

TEST_F(ApiKeys, ListCreateAndRevoke) {
  auto empty = varu_api_keys_list(*account);
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_EQ(*empty, "[]");

  auto made = varu_api_key_create(*account, "  CI key ");
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(bench.service.requests(FakeVaruService::kApiKeys).back().body, R"({"name":"CI key"})");
  const auto key = nlohmann::ordered_json::parse(made->view());
  std::vector<std::string> order;
  for (const auto& [k, v] : key.items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"id", "name", "prefix", "createdAt", "key"}));
  EXPECT_EQ(key["name"], "CI key");

  // The service's spellings and nulls, in the written form.
  bench.service.edit([](FakeVaruService& f) {
    f.api_keys = nlohmann::ordered_json::parse(
        R"([{"prefix":"p1","name":"one","id":"k1","created_at":"t1","last_used_at":null,"x":[1]},
            ["k2","two","p2"],
            {"id":"k3","name":"three","prefix":"p3","createdAt":"t3","lastUsedAt":"t4"}])");
  });
  auto listed = varu_api_keys_list(*account);
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_EQ(*listed, R"([{"id":"k1","name":"one","prefix":"p1","createdAt":"t1"},)"
                     R"({"id":"k2","name":"two","prefix":"p2","createdAt":""},)"
                     R"({"id":"k3","name":"three","prefix":"p3","createdAt":"t3","lastUsedAt":"t4"}])");

  auto revoked = varu_api_key_revoke(*account, "k1");
  EXPECT_TRUE(revoked) << revoked.error().to_string();
  EXPECT_EQ(bench.service.server().requests().back().path, "/accounts/v1/api-keys/k1");
  EXPECT_EQ(bench.service.server().requests().back().method, "DELETE");
  EXPECT_TRUE(varu_api_key_revoke(*account, "k1"));  // 404: revoked already
  bench.service.push(std::string(FakeVaruService::kApiKeys) + "/", json_reply(403, R"({"error":"api_banned"})"));
  auto banned = varu_api_key_revoke(*account, "k2");
  ASSERT_FALSE(banned);
  EXPECT_EQ(core::error_code(banned.error()), "varu_api_banned");
}

TEST_F(ApiKeys, BadRepliesAndRefusedArgumentsGiveNothing) {
  for (const std::string& body : {std::string(R"({"id":"k","name":"n","prefix":"p","createdAt":"t"})"),
                                  std::string(R"(["k","n","p","t",null,"secret"])"),
                                  std::string(R"({"id":"k","name":"n","prefix":"p","key":"s1","key":"s2"})")}) {
    bench.service.push(FakeVaruService::kApiKeys, json_reply(201, body));
    auto made = varu_api_key_create(*account, "n");
    ASSERT_FALSE(made) << body;
    EXPECT_EQ(core::error_code(made.error()), "json") << body;
    // Nothing of the secret reaches the error.
    EXPECT_EQ(core::error_detail(made.error()).value_or("").find("s1"), std::string::npos);
  }
  for (const std::string& body : {std::string(R"({"id":"k"})"), std::string(R"([{"id":"k","name":"n"}])"),
                                  std::string(R"([{"id":"k","name":"n","prefix":"p","createdAt":null}])"),
                                  std::string(R"([["a","b","c","d","e","f"]])")}) {
    bench.service.push(FakeVaruService::kApiKeys, json_reply(200, body));
    auto listed = varu_api_keys_list(*account);
    ASSERT_FALSE(listed) << body;
    EXPECT_EQ(core::error_code(listed.error()), "json") << body;
  }
  const std::size_t sent = bench.service.server().requests().size();
  auto bad_name = varu_api_key_create(*account, std::string(65, 'a'));
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(core::error_code(bad_name.error()), "varu_key_name_invalid");
  auto bad_id = varu_api_key_revoke(*account, " k1");
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(core::error_code(bad_id.error()), "invalid_input");
  EXPECT_EQ(core::command_error_from_core(bad_id.error()).message, "\" k1\" isn't an API key id.");
  EXPECT_EQ(bench.service.server().requests().size(), sent);
}

}  // namespace
}  // namespace varu::online
