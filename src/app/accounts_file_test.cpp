/*
 * Runs the loader on real files in a temporary folder and checks both its result and what it
 * leaves on disk.
 */
#include "app/accounts_file.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;

TEST(AccountsFile, MissingGoodAndDamaged) {
  varu::testing::TempDir dir;
  auto none = load_accounts_file(dir.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->document);

  dir.write("accounts.json", R"({"accounts":[]})");
  auto good = load_accounts_file(dir.path());
  ASSERT_TRUE(good);
  EXPECT_EQ(good->document, R"({"accounts":[]})");

  // `[]` parses but isn't an object; the others don't parse. From the second round on, the rename
  // must replace the previous `.corrupt` file.
  for (const char* damaged : {"{", "[]", ""}) {
    dir.write("accounts.json", damaged);
    auto r = load_accounts_file(dir.path());
    ASSERT_TRUE(r) << damaged;
    EXPECT_FALSE(r->document) << damaged;
    EXPECT_FALSE(fs::exists(dir / "accounts.json"));
    EXPECT_EQ(varu::testing::TempDir::read(dir / "accounts.json.corrupt"), damaged);
  }
}

TEST(AccountsFile, UnreadableIsAnError) {
  varu::testing::TempDir dir;
  // A directory under that name exists but can't be read as a file.
  fs::create_directories(dir / "accounts.json");
  EXPECT_FALSE(load_accounts_file(dir.path()));
}

}  // namespace
}  // namespace varu::app
