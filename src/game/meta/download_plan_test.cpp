/*
 * Checks that asset indexes turn into download items in the store and that the plan's slots lead
 * back to the items added.
 */
#include "game/meta/download_plan.h"

#include <gtest/gtest.h>

namespace varu::game {
namespace {

TEST(DownloadAssets, OneItemPerContentIntoTheStore) {
  core::Paths paths{"/data"};
  DownloadPlan plan;
  download_assets(paths, plan, nullptr, "https://assets.test");
  EXPECT_TRUE(plan.sized.empty() && plan.unsized.empty());

  // "x" and "y" share one hash and "bad" has a malformed one, so four objects give two items. The
  // size 0 of "z" still counts as known, which keeps `unsized` empty.
  const std::string upper(40, 'A'), lower(40, 'b');
  auto index = read_asset_index(R"({"objects":{"x":{"hash":")" + upper + R"(","size":3},"y":{"hash":")" + upper +
                                    R"(","size":3},"z":{"hash":")" + lower + R"(","size":0},"bad":{"hash":"zz","size":1}}})",
                                "i");
  ASSERT_TRUE(index);
  LocalSources sources;
  sources.asset_objects = {"/other/objects"};
  download_assets(paths, plan, &*index, "https://assets.test", sources);
  ASSERT_EQ(plan.sized.size(), 2u);
  EXPECT_TRUE(plan.unsized.empty());
  const core::DownloadItem& first = plan.sized[0];
  EXPECT_EQ(first.urls, std::vector<std::string>{"https://assets.test/AA/" + upper});
  // The destination built from the hash must agree with the path the store itself gives for it.
  EXPECT_EQ(first.dest, paths.asset_object_path(upper));
  EXPECT_EQ(first.size, 3u);
  EXPECT_EQ(first.digest, *core::sha1_from_hex(upper));
  EXPECT_EQ(first.local_sources, std::vector<std::filesystem::path>{"/other/objects/AA/" + upper});
  EXPECT_EQ(plan.index.size(), 2u);

  // Empty sources are passed explicitly, as leaving the argument out would use `local_sources()`.
  DownloadPlan plain;
  download_assets(paths, plain, &*index, "https://assets.test", LocalSources{});
  EXPECT_TRUE(plain.sized[0].local_sources.empty());
}

TEST(PushDownload, KeepsSizedAndUnsizedApart) {
  DownloadPlan plan;
  core::DownloadItem unsized;
  unsized.dest = "/u";
  core::DownloadItem sized;
  sized.dest = "/s";
  sized.size = 4;
  // Both slots have index 0, each in its own list, so only the `sized` flag tells them apart.
  auto a = push_download(plan, unsized);
  auto b = push_download(plan, sized);
  EXPECT_FALSE(a.sized);
  EXPECT_TRUE(b.sized);
  EXPECT_EQ(plan.at(a).dest, "/u");
  EXPECT_EQ(plan.at(b).dest, "/s");
}

}  // namespace
}  // namespace varu::game
