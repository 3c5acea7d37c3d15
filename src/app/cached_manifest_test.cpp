/*
 * Plants manifest bodies directly in the HTTP cache's place for them and checks what is read back,
 * so no case needs a fetch.
 */
#include "app/cached_manifest.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/http/cache.h"
#include "game/meta/manifest_fetch.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

TEST(CachedManifestLatest, ReadsTheStoredCopyOnly) {
  struct Case {
    const char* what;
    const char* body;  // nullptr: no stored copy
    std::optional<std::pair<std::string, std::string>> want;
  };
  // The damaged copy stops in the middle of the object. The last case still names a snapshot,
  // which shows that a missing release alone gives nothing.
  const Case cases[] = {
      {"no copy", nullptr, std::nullopt},
      {"stored manifest",
       R"({"latest":{"release":"1.21.4","snapshot":"25w02a"},"versions":[]})",
       std::pair<std::string, std::string>{"1.21.4", "25w02a"}},
      {"damaged copy", "{\"latest\":", std::nullopt},
      {"no release named", R"({"latest":{"release":"","snapshot":"25w02a"},"versions":[]})", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new data folder each time, so no copy from an earlier case is found.
    varu::testing::TempDir dir;
    auto core = load_settings(dir.path(), nullptr);
    ASSERT_TRUE(core) << c.what;
    if (c.body) {
      // Uses the default endpoints, as the call under test does; with others the two paths could
      // differ.
      auto path = core::http_cache_path((*core)->http(), game::version_manifest_url());
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << c.body;
    }
    EXPECT_EQ(cached_manifest_latest(**core), c.want) << c.what;
  }
}

}  // namespace
}  // namespace varu::app
