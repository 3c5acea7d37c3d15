// The fake metadata service serves what the readers and the plan expect.
#include "tests/support/fake_mojang.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "core/util/hash.h"
#include "game/meta/asset_index.h"
#include "game/meta/library_plan.h"
#include "game/meta/manifest.h"
#include "game/meta/version_json_read.h"
#include "tests/support/timeouts.h"

namespace varu::game {
namespace {

// Fetches a URL of the fake service and returns its body, or "<missing>" when the request fails or
// the status isn't 200. The URL must begin with the service's base URL, which is cut off to leave
// the path.
std::string get(const varu::testing::FakeMojang& m, const std::string& url) {
  httplib::Client client(m.base_url());
  client.set_connection_timeout(2);
  client.set_read_timeout(2);
  auto res = client.Get(url.substr(m.base_url().size()));
  return res && res->status == 200 ? res->body : std::string("<missing>");
}

TEST(FakeMojang, ServesConsistentVersions) {
  varu::testing::FakeMojang mojang;
  mojang.add_version({.id = "1.7.10", .libraries = 2, .assets = 3, .legacy = true});
  const auto& modern = mojang.add_version({.id = "1.20.1", .libraries = 4, .assets = 5});
  // Kept out of the manifest, so the manifest lists two versions although three were added. Its
  // document is read from `profile.document` further down.
  const auto& profile = mojang.add_version({.id = "loader-1.20.1", .libraries = 2, .inherits_from = "1.20.1", .in_manifest = false});

  auto manifest = read_version_manifest(get(mojang, mojang.manifest_url()), mojang.manifest_url());
  ASSERT_TRUE(manifest) << manifest.error().to_string();
  EXPECT_EQ(manifest->latest.release, "1.20.1");
  ASSERT_EQ(manifest->versions.size(), 2u);
  const ManifestEntry* entry = find_manifest_entry(*manifest, "1.20.1");
  ASSERT_NE(entry, nullptr);
  // Kept as the exact bytes served, because the manifest's SHA-1 is taken over them and the
  // version is then parsed from the same text.
  std::string document = get(mojang, entry->url);
  EXPECT_EQ(core::sha1_hex(document), entry->sha1);

  auto version = parse_version_json(document, entry->url);
  ASSERT_TRUE(version) << version.error().to_string();
  auto plan = plan_library_files(version->libraries, eval_context(), mojang.libraries_url());
  ASSERT_EQ(plan.items.size(), 5u);  // four jars and the natives library
  for (const LibraryItem& item : plan.items) EXPECT_EQ(core::sha1_hex(get(mojang, *item.url)), item.sha1) << item.path;
  EXPECT_EQ(core::sha1_hex(get(mojang, version->downloads->client->url.value())), modern.client->sha1);

  auto index = read_asset_index(get(mojang, version->asset_index->url), "index");
  ASSERT_TRUE(index);
  auto assets = asset_downloads(*index, mojang.assets_url(), "/objects", {});
  ASSERT_EQ(assets.size(), 5u);
  // The served body must be as long as the index says, so the declared sizes are real ones.
  for (const auto& a : assets) EXPECT_EQ(get(mojang, a.urls.at(0)).size(), a.size);

  auto legacy = parse_version_json(get(mojang, find_manifest_entry(*manifest, "1.7.10")->url), "legacy");
  ASSERT_TRUE(legacy);
  EXPECT_TRUE(legacy->minecraft_arguments);
  EXPECT_EQ(plan_library_files(legacy->libraries, eval_context(), mojang.libraries_url()).natives.size(), 1u);

  auto child = parse_version_json(profile.document, "profile");
  ASSERT_TRUE(child);
  EXPECT_EQ(child->inherits_from, "1.20.1");
  auto child_plan = plan_library_files(child->libraries, eval_context(), mojang.libraries_url());
  ASSERT_EQ(child_plan.items.size(), 2u);
  // The profile's libraries are checked through a separate SHA-1 address, whose body must be the
  // digest text and nothing else.
  EXPECT_EQ(get(mojang, *child_plan.items[0].sha1_url), profile.libraries[0].sha1);

  // `set_status` takes a path, so the base URL is cut off. The 503 then makes `get` answer
  // "<missing>" for an address that worked above.
  mojang.set_status(entry->url.substr(mojang.base_url().size()), 503);
  EXPECT_EQ(get(mojang, entry->url), "<missing>");
  EXPECT_GE(mojang.request_count("/mc/game/version_manifest_v2.json"), 1u);
}

// A speed limit stretches a body over time and still sends it whole; a
// stopped server ends a slow body at once.
TEST(FakeMojang, RateLimitedBodies) {
  varu::testing::FakeMojang mojang;
  const std::string body(30'000, 'x');
  mojang.set_body("/big", body);
  // 30,000 bytes at 60,000 a second take about half a second; the 400 ms bound below leaves some
  // slack.
  mojang.set_rate(60'000);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(get(mojang, mojang.base_url() + "/big"), body);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));

  // At this rate the body would need about 30 seconds, far longer than the test waits, so the
  // transfer is still under way when the server stops.
  mojang.set_rate(1'000);
  std::thread reader([&] { get(mojang, mojang.base_url() + "/big"); });
  // Gives the reader time to connect and begin receiving before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto stopping = std::chrono::steady_clock::now();
  mojang.stop();
  // The join returns only once the client's request has ended, so the time measured covers the
  // stop and the end of the transfer together.
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, varu::testing::timeouts::event())
      << "the stop didn't end the transfer";
}

}  // namespace
}  // namespace varu::game
