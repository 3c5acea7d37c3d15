/*
 * Builds small packs in a temporary folder and checks the path-to-hash map listed from them. One
 * test covers which entries count and what is logged for those left out; the other covers a pack
 * without overrides and a read whose token is already cancelled.
 */
#include "content/mrpack/target_version.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "content/mrpack/mrpack_test_support.h"
#include "core/async/cancel_token.h"
#include "tests/support/log_capture.h"
#include "tests/support/mrpack_builder.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

using testing::pack_index;
using testing::sha512_hex;
using varu::testing::LogCapture;
using varu::testing::MrpackBuilder;
using varu::testing::TempDir;

TEST(TargetVersionOverrides, FollowTheOverrideRulesOfEveryReader) {
  TempDir dir;
  // Set up before the read, so the skip warnings counted at the end reach this log.
  LogCapture log(dir, "varu_content=warn");
  const auto pack = dir / "v.mrpack";
  // The client copy of config/a.json wins, the backslash in the b.json entry turns into a slash,
  // and the folder entries give no key. The symlink is passed over rather than followed, so
  // linked.txt keeps the hash of its plain copy.
  MrpackBuilder()
      .index(pack_index().dump())
      .file("overrides/", "")
      .file("overrides/config/", "")
      .file("overrides/config/a.json", "plain")
      .file("client-overrides/config/a.json", "client")
      .file("overrides/config\\b.json", "backslash")
      .file("overrides/../x", "escape")
      .file("overrides/empty.txt", "")
      .file("overrides/linked.txt", "plain link target")
      .link("client-overrides/linked.txt", "/etc/passwd")
      .file("elsewhere/c.json", "not an override")
      .write(pack);
  core::async::CancelToken cancel;
  const auto hashes = list_override_hashes(pack, cancel);
  ASSERT_TRUE(hashes) << hashes.error().to_string();
  EXPECT_EQ(*hashes, (std::map<std::string, std::string>{{"config/a.json", sha512_hex("client")},
                                                         {"config/b.json", sha512_hex("backslash")},
                                                         {"empty.txt", sha512_hex("")},
                                                         {"linked.txt", sha512_hex("plain link target")}}));
  EXPECT_EQ(log.count("skipping overrides/../x"), 1u);
  EXPECT_EQ(log.count("skipping the symlink client-overrides/linked.txt in the modpack"), 1u);
}

TEST(TargetVersionOverrides, APackWithoutOverridesAndACancelledRead) {
  TempDir dir;
  MrpackBuilder().index(pack_index().dump()).write(dir / "none.mrpack");
  core::async::CancelToken cancel;
  EXPECT_TRUE(list_override_hashes(dir / "none.mrpack", cancel)->empty());

  MrpackBuilder many;
  many.index(pack_index().dump());
  for (int i = 0; i < 50; ++i) many.file("overrides/f" + std::to_string(i), "x");
  many.write(dir / "many.mrpack");
  // Cancelled before the listing starts, so the outcome doesn't depend on how fast the 50 entries
  // are read.
  cancel.cancel();
  const auto cancelled = list_override_hashes(dir / "many.mrpack", cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is<core::CancelledError>()) << cancelled.error().to_string();
}

}  // namespace
}  // namespace varu::content
