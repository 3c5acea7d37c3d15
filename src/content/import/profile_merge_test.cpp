/*
 * Feeds hand-made groups to the merge and checks which record stays, the order of its shared list
 * and what happens once the groups run out.
 */
#include "content/import/profile_merge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace varu::content {
namespace {

ImportedInstance profile(std::string id, std::optional<std::int64_t> last_played) {
  ImportedInstance r = new_imported_instance(ImportKind::Official, "/mc", std::move(id), "/mc", "Profile");
  // `id` was moved into the call above, so the name is taken from the record.
  r.name = r.source_id;
  r.last_played = last_played;
  r.game_version = "1.20.1";
  return r;
}

std::vector<std::string> ids(const std::vector<SharedProfile>& profiles) {
  std::vector<std::string> out;
  for (const SharedProfile& p : profiles) out.push_back(p.source_id);
  return out;
}

TEST(ProfileMerge, KeepsTheLatestOfEachGroupInGroupOrder) {
  const ImportedInstance single = profile("single", 50);
  // Covers a mixed group, an empty one, a single profile and a group never played, in that order.
  SharedProfileMerge merge = merge_shared_profiles({
      {profile("a", 100), profile("b", std::nullopt), profile("c", 300)},
      {},
      {single},
      {profile("never1", std::nullopt), profile("never2", std::nullopt)},
  });

  auto first = merge.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->source_id, "c");
  // Newest first: 300, then 100, then the one without a time.
  EXPECT_EQ(ids(first->shared_profiles), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(first->shared_profiles[0], shared_profile_of(profile("c", 300)));

  auto second = merge.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, single);  // unchanged, no shared profiles

  auto third = merge.next();
  ASSERT_TRUE(third);
  // With no play times to compare, the given order decides.
  EXPECT_EQ(third->source_id, "never1");
  EXPECT_EQ(ids(third->shared_profiles), (std::vector<std::string>{"never1", "never2"}));

  EXPECT_EQ(merge.next(), std::nullopt);
  // Asking again after the end must keep giving none.
  EXPECT_EQ(merge.next(), std::nullopt);
}

}  // namespace
}  // namespace varu::content
