/*
 * Checks how library items become plan entries, with a local HTTP server in the place of the
 * repository that counts requests per path. Items come from `Fixture::maven` and go through
 * `Fixture::resolve`, after which the tests read the plan, the local-only list and the server's
 * counts. No jar is ever downloaded: the requests seen are for side files.
 */
#include "game/install/library_resolve.h"

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/http/factories.h"
#include "core/util/hash.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

constexpr std::string_view kSha = "0123456789abcdef0123456789abcdef01234567";

TEST(Sha1SideFile, DigestWord) {
  struct Case {
    std::string body;
    std::optional<std::string> digest;
  } cases[] = {
      {std::string(kSha), std::string(kSha)},
      {"0123456789ABCDEF0123456789ABCDEF01234567\n", std::string(kSha)},
      {std::string(kSha) + "  forge-installer.jar\n", std::string(kSha)},
      {"\xC2\xA0 " + std::string(kSha) + "\xE2\x80\x83x", std::string(kSha)},
      {std::string(kSha.substr(1)), std::nullopt},
      {std::string(kSha) + "8", std::nullopt},
      {"SHA1: " + std::string(kSha), std::nullopt},
      {"0123456789abcdef0123456789abcdef0123456g", std::nullopt},
      {"  \n", std::nullopt},
  };
  // Accepted are uppercase digits, a file name after the digest, and white space beyond ASCII
  // around it. Refused are 39 or 41 digits, a label as the first word, a "g" among the digits, and
  // a blank body.
  for (const auto& c : cases) EXPECT_EQ(sha1_side_file_digest(c.body), c.digest) << c.body;
}

struct Fixture {
  testing::TempDir dir;
  core::Paths paths{dir.path()};
  testing::HttpServer server;
  core::HttpClient client = core::shared_http_client();
  // `plan` and `local_only` are kept between `resolve` calls, so a second call's entries follow
  // those of the first.
  DownloadPlan plan;
  std::vector<LibraryItem> local_only;

  LibraryItem maven(std::string path, bool with_side = true) {
    LibraryItem item;
    item.path = path;
    item.name = "g:a:1";
    item.url = server.url("/" + path);
    // With `with_side` false the item has neither a digest nor a place to get one, unless the test
    // sets `sha1` itself.
    if (with_side) item.sha1_url = *item.url + ".sha1";
    return item;
  }
  core::Status resolve(const std::vector<LibraryItem>& items, bool repair = false) {
    return resolve_library_items(items, plan, local_only, paths, LocalSources{}, repair, client);
  }
};

TEST(ResolveLibraryItems, SideFilesFillTheirOwnItems) {
  Fixture f;
  f.server.route("/a.jar.sha1", {.body = "0123456789ABCDEF0123456789ABCDEF01234567  a.jar"});
  f.server.route("/c.jar.sha1", testing::Reply{.status = 404});
  auto sized = f.maven("b.jar", false);
  sized.size = 3;
  sized.sha1 = "ffffffffffffffffffffffffffffffffffffffff";
  // The sized item takes plan position 1 but goes to the other list, so positions 0, 2 and 3 are
  // entries 0, 1 and 2 of `unsized`. Digests written by plan position alone would reach the wrong
  // entries.
  ASSERT_TRUE(f.resolve({f.maven("a.jar"), sized, f.maven("c.jar"), f.maven("a.jar")}));
  ASSERT_EQ(f.plan.unsized.size(), 3u);  // same path twice: both kept
  ASSERT_EQ(f.plan.sized.size(), 1u);
  ASSERT_TRUE(f.plan.unsized[0].digest);
  EXPECT_EQ(core::digest_hex(*f.plan.unsized[0].digest), kSha);
  EXPECT_EQ(f.plan.unsized[0].dest, f.paths.libraries_dir() / "a.jar");
  EXPECT_EQ(core::digest_hex(*f.plan.sized[0].digest), "ffffffffffffffffffffffffffffffffffffffff");
  EXPECT_FALSE(f.plan.unsized[1].digest);  // 404: no checksum
  EXPECT_TRUE(f.plan.unsized[2].digest);
  // The repeated path is fetched once for each item.
  EXPECT_EQ(f.server.count("/a.jar.sha1"), 2u);
  EXPECT_EQ(f.server.count("/b.jar.sha1"), 0u);
}

TEST(ResolveLibraryItems, PresentFilesAskForSideFilesOnlyUnderRepair) {
  Fixture f;
  f.server.route("/a.jar.sha1", {.body = std::string(kSha)});
  f.dir.write("store/libraries/a.jar", "x");
  ASSERT_TRUE(f.resolve({f.maven("a.jar")}));
  EXPECT_EQ(f.server.count("/a.jar.sha1"), 0u);
  EXPECT_FALSE(f.plan.unsized[0].digest);
  ASSERT_TRUE(f.resolve({f.maven("a.jar")}, true));
  EXPECT_EQ(f.server.count("/a.jar.sha1"), 1u);
  // Entry 0 is left from the first call; the repair added entry 1.
  EXPECT_TRUE(f.plan.unsized[1].digest);
}

TEST(ResolveLibraryItems, SideFilesAtMostEightAtOnce) {
  std::atomic<int> in_flight{0}, most{0};
  Fixture f;  // after the counts: its server stops before they go
  std::vector<LibraryItem> items;
  for (int i = 0; i < 20; ++i) {
    items.push_back(f.maven(fmt::format("l{}.jar", i)));
    f.server.route(fmt::format("/l{}.jar.sha1", i), [&](const testing::RecordedRequest&) {
      int now = ++in_flight;
      // Raises `most` to `now` unless another thread has stored something at least as high. A
      // failed exchange reloads `seen`, so the condition is tested against the current value.
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      // Holds each request open long enough for others to overlap it; without that, the check for
      // more than one at once could fail by chance.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      --in_flight;
      return testing::Reply{.body = std::string(kSha)};
    });
  }
  ASSERT_TRUE(f.resolve(items));
  for (const auto& d : f.plan.unsized) EXPECT_TRUE(d.digest);
  // One request per side file, so none was fetched twice or left out.
  EXPECT_EQ(f.server.requests().size(), 20u);
  EXPECT_LE(most.load(), 8);
  EXPECT_GT(most.load(), 1);
}

TEST(ResolveLibraryItems, LocalOnlyAndErrors) {
  Fixture f;
  LibraryItem made;
  made.path = "net/minecraftforge/forge/1/forge-1-client.jar";
  made.name = "net.minecraftforge:forge:1:client";
  made.sha1 = std::string(kSha);
  ASSERT_TRUE(f.resolve({made}));
  // Having a SHA-1 makes no difference: without a URL the item goes to the local-only list,
  // unchanged.
  EXPECT_EQ(f.local_only, std::vector<LibraryItem>{made});
  EXPECT_TRUE(f.plan.index.empty());

  LibraryItem unsafe = made;
  unsafe.path = "../../escape.jar";
  auto r = f.resolve({unsafe});  // checked before the url is looked at
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().is<core::InvalidInputError>(), true);
  // Still the one entry from the first call, so the refused item wasn't added.
  EXPECT_EQ(f.local_only.size(), 1u);

  auto bad = f.maven("a.jar", false);
  // This item has a URL, so it gets past the local-only branch to where the digest text is parsed.
  bad.sha1 = "abc";
  r = f.resolve({bad});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().is<core::InvalidInputError>(), true);

  ASSERT_TRUE(f.resolve({}));
  EXPECT_TRUE(f.server.requests().empty());
}

}  // namespace
}  // namespace varu::game
