#include "game/instance/install_stamp.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/json/sample_file_test_support.h"

namespace varu::game {
namespace {

// install.json files as the writer wrote them when they were committed read
// back to the stamp and write back byte for byte: with every member (security
// rules applied, a loader, natives) and bare (absent ones left out or null).
TEST(InstallStampFile, CommittedFilesReadAndWriteBackUnchanged) {
  InstallStamp full{
      .key = "1.21.1|neoforge|21.1.77",
      .version_id = "neoforge-21.1.77",
      .vanilla_sha1 = "0123456789abcdef0123456789abcdef01234567",
      .loader_sha1 = "89abcdef0123456789abcdef0123456789abcdef",
      .java =
          StampJava{
              .component = "java-runtime-delta", .major = 21, .runtime = "/rt/java-runtime-delta", .arch = "x86_64"},
      .natives_dir = "/data/natives/1.21.1",
      .game_assets = "/data/assets/virtual/legacy",
      .asset_index = "17",
      .files = 412,
      .bytes = 5368709120,
      .installed_at = "2026-03-04T05:06:07Z",
      .security = {"log4shell@1a2b", "netty@3c4d"},
      .security_libraries = {AppliedLibrary{"log4shell", "org.apache.logging.log4j:log4j-core:2.14.1",
                                           "org.apache.logging.log4j:log4j-core:2.17.1"}},
  };
  InstallStamp bare{.key = "1.8.9|vanilla|",
                    .version_id = "1.8.9",
                    .vanilla_sha1 = "fedcba9876543210fedcba9876543210fedcba98",
                    .java = StampJava{.component = "jre-legacy", .major = 8, .arch = "x86_64"},
                    .installed_at = "2025-12-31T23:59:59Z"};
  const std::pair<const char*, InstallStamp> cases[] = {
      {"src/game/instance/testdata/install_stamp_full.json", full},
      {"src/game/instance/testdata/install_stamp_bare.json", bare},
  };
  for (const auto& [file, stamp] : cases) {
    auto written = write_install_stamp(stamp);
    ASSERT_TRUE(written) << file;
    const std::string text = core::json::testing::committed_sample(file, *written);
    auto back = parse_install_stamp(text);
    ASSERT_TRUE(back) << file;
    EXPECT_EQ(*back, stamp) << file;
    EXPECT_EQ(write_install_stamp(*back).value(), text) << file;
  }
}

}  // namespace
}  // namespace varu::game
