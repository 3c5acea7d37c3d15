/*
 * Runs modrinth_project_author against a fake server and a clock the tests move by hand, checking
 * results as well as how many requests were made. The project is "P" throughout, so a cached
 * author would answer the next lookup; tests reset the caches wherever a fresh request is wanted.
 * The cases cover the choice between organization and members, the order among members, unreadable
 * answers and the cache's lifetime.
 */
#include "content/modrinth/author.h"

#include <gtest/gtest.h>

#include "content/modrinth/modrinth_test_support.h"

namespace varu::content {
namespace {

using namespace std::chrono_literals;
using varu::testing::Reply;

Project project(std::optional<std::string> organization = {}) {
  Project p;
  p.id = "P";
  p.organization = std::move(organization);
  return p;
}

class Author : public ModrinthTest {};

TEST_F(Author, OrganizationFirstOnTheApiV3) {
  // The nested `members` key isn't part of Organization and must be skipped without spoiling the
  // read.
  fake_.organization("ORG", R"({"name": "CaffeineMC", "slug": "caffeine", "members": [{"user": {}}]})");
  auto a = modrinth_project_author(client(), project("ORG"));
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(*a, (ProjectAuthor{"CaffeineMC", std::string(kSite) + "/organization/caffeine"}));
  EXPECT_EQ(fake_.count("/v3/organization/ORG"), 1u);
  EXPECT_EQ(fake_.count("/v2/project/P/members"), 0u);

  modrinth_cache_reset(client());
  // The array form fills the fields in order, name then slug; the empty slug makes the link fall
  // back to "ORG".
  fake_.organization("ORG", R"(["CaffeineMC", ""])");
  EXPECT_EQ(modrinth_project_author(client(), project("ORG"))->url, std::string(kSite) + "/organization/ORG");
}

TEST_F(Author, MembersWhenThereIsNoUsableOrganization) {
  fake_.members("P", R"([{"user": {"username": "alex"}, "role": "Owner", "ordering": 0}])");
  fake_.organization("EMPTY", R"({"name": "", "slug": "x"})");
  // Four ways to end up at the members: no organization, an empty id, one without a name, and one
  // the server doesn't have.
  for (auto org : {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("EMPTY"),
                   std::optional<std::string>("MISSING")}) {
    modrinth_cache_reset(client());
    auto a = modrinth_project_author(client(), project(org));
    ASSERT_TRUE(a) << org.value_or("(none)");
    EXPECT_EQ(*a, (ProjectAuthor{"alex", std::string(kSite) + "/user/alex"}));
  }
  EXPECT_EQ(fake_.count("/v3/organization/EMPTY"), 1u);
  EXPECT_EQ(fake_.count("/v3/organization/MISSING"), 1u);
  // One members request per round; the first two rounds never ask for an organization.
  EXPECT_EQ(fake_.count("/v2/project/P/members"), 4u);

  // An organization request that fails fails the call; members aren't asked.
  fake_.route("/v3/organization/BROKEN", {Reply{.status = 403}});
  modrinth_cache_reset(client());
  auto failed = modrinth_project_author(client(), project("BROKEN"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().get<core::NetworkError>()->status, 403);
  EXPECT_EQ(fake_.count("/v2/project/P/members"), 4u);
}

TEST_F(Author, WhichMemberIsTheOwner) {
  struct Case {
    const char* members;
    const char* want;  // "" when no one fits
  };
  // In turn: an owner beats a lower ordering; equal orderings keep the answer's order; the lower
  // ordering decides between owners; a nameless owner gives way to a named "co-owner", whose user
  // is in array form; no usable name means not found.
  const Case cases[] = {
      {R"([{"user": {"username": "a"}, "role": "Member", "ordering": 0},
           {"user": {"username": "b"}, "role": "OWNER", "ordering": 5}])", "b"},
      {R"([{"user": {"username": "a"}, "role": "dev", "ordering": 2},
           {"user": {"username": "b"}, "role": "dev", "ordering": 1},
           {"user": {"username": "c"}, "role": "dev", "ordering": 1}])", "b"},
      {R"([{"user": {"username": "a"}, "role": "owner", "ordering": 3},
           {"user": {"username": "b"}, "role": "owner", "ordering": 1}])", "b"},
      {R"([{"user": {"username": ""}, "role": "owner", "ordering": 0},
           {"user": ["c"], "role": "co-owner", "ordering": 9}])", "c"},
      {R"([{"user": {}, "role": "owner"}])", ""},
      {"[]", ""},
  };
  for (const auto& c : cases) {
    modrinth_cache_reset(client());
    fake_.members("P", c.members);
    auto a = modrinth_project_author(client(), project());
    if (*c.want) {
      ASSERT_TRUE(a) << c.members;
      EXPECT_EQ(a->name, c.want);
    } else {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error().get<core::NotFoundError>()->what, "The project's owner");
    }
  }
  fake_.server().remove("/v2/project/P/members");
  modrinth_cache_reset(client());
  auto none = modrinth_project_author(client(), project());
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().get<core::NotFoundError>());
}

TEST_F(Author, UnreadableMembersAndTheCache) {
  // A null user, a fractional ordering and a repeated key at either level must each fail the read.
  // No reset is needed between rounds, since errors aren't cached.
  for (const char* bad : {R"([{"user": null}])", R"([{"ordering": 1.5}])",
                          R"([{"user": {"username": "a", "username": "b"}}])", R"([{"role": "a", "role": "b"}])"}) {
    fake_.members("P", bad);
    auto a = modrinth_project_author(client(), project());
    ASSERT_FALSE(a) << bad;
    EXPECT_TRUE(a.error().is<core::JsonError>()) << bad;
  }
  // Drops the requests of the failed rounds so the totals below start from zero.
  fake_.server().clear_requests();
  fake_.members("P", R"([{"user": {"username": "alex", "id": 7}, "role": "Owner"}])");
  ASSERT_TRUE(modrinth_project_author(client(), project()));
  // At 599 seconds the cached author still answers and the total stays at 1; one second more makes
  // 600, the entry has run out, and a second request follows.
  clock_->advance(599s);
  EXPECT_EQ(modrinth_project_author(client(), project())->name, "alex");
  EXPECT_EQ(fake_.total_requests(), 1u);
  clock_->advance(1s);
  ASSERT_TRUE(modrinth_project_author(client(), project()));
  EXPECT_EQ(fake_.total_requests(), 2u);
}

}  // namespace
}  // namespace varu::content
