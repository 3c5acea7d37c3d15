#include "app/commands/dev/mcp_token_seen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/fs.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

std::string kept(const std::filesystem::path& file) { return core::read_whole_file(file).value_or("(none)"); }

TEST(McpTokenSeen, KeepsTheFingerprintOfTheTokenSeenAndSaysAChangeUntilItIsAccepted) {
  testing::TempDir dir;
  const auto file = mcp_token_seen_file(dir.path());
  const std::string old_fp = mcp_token_fingerprint("old-token-1111");
  EXPECT_EQ(old_fp.size(), 64u);

  // The first token ever seen is no change, and it is kept (its hash, not it).
  EXPECT_EQ(note_mcp_token(file, "old-token-1111", false), false);
  EXPECT_EQ(kept(file), old_fp + "\n");
  EXPECT_EQ(kept(file).find("old-token"), std::string::npos);
  EXPECT_EQ(note_mcp_token(file, "old-token-1111", false), false);

  // A new token (a later start of the window, the host replaced meanwhile)
  // is a change, said again at each look until the user deals with it.
  EXPECT_EQ(note_mcp_token(file, "new-token-2222", false), true);
  EXPECT_EQ(kept(file), old_fp + "\n");
  EXPECT_EQ(note_mcp_token(file, "new-token-2222", false), true);
  EXPECT_EQ(note_mcp_token(file, "new-token-2222", true), true);
  EXPECT_EQ(kept(file), mcp_token_fingerprint("new-token-2222") + "\n");
  EXPECT_EQ(note_mcp_token(file, "new-token-2222", false), false);
}

TEST(McpTokenSeen, AFileThatHoldsNoFingerprintIsNoneKept) {
  testing::TempDir dir;
  const auto file = mcp_token_seen_file(dir.path());
  const std::vector<std::string> junks = {"", "not a hash\n", std::string(64, 'Z'), std::string(300, 'a')};
  for (const auto& junk : junks) {
    ASSERT_TRUE(core::write_atomic(file, junk));
    EXPECT_EQ(note_mcp_token(file, "tok", false), false) << junk;
    EXPECT_EQ(kept(file), mcp_token_fingerprint("tok") + "\n") << junk;
  }
}

}  // namespace
}  // namespace varu::app
