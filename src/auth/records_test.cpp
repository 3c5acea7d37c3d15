/*
 * Pins the JSON text of the accounts file and of the page's view to sample files in testdata. The
 * file test goes full circle: it writes records, reads the sample back, compares the members and
 * writes the result again. The view has no reader, so its test compares text alone. A change to a
 * key, to the key order or to the indentation shows up here as a byte difference.
 */
#include "auth/records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "core/json/sample_file_test_support.h"

namespace varu::auth {
namespace {

// accounts.json files as the writer wrote them when they were committed read
// back to the records and write back byte for byte: a Microsoft account with
// every member beside an offline one, and a file with no account chosen.
TEST(AccountsFileText, CommittedFilesReadAndWriteBackUnchanged) {
  AccountsFile full;
  full.active_id = "069a79f444e94726a5befca90e38aaf5";
  full.client_id = "00000000-0000-0000-0000-000000000001";
  // The first record sets every member, with a status other than the default. The second leaves
  // out skin, cape, xuid, gamertag and last use, so the sample also covers how absent members are
  // written.
  full.accounts = {
      AccountRecord{.id = "069a79f444e94726a5befca90e38aaf5",
                    .kind = AccountKind::Microsoft,
                    .username = "Notch",
                    .skin = SkinInfo{"https://textures.minecraft.net/texture/abc", "slim"},
                    .cape_url = "https://textures.minecraft.net/texture/cape",
                    .xuid = "2535405290000000",
                    .gamertag = "Notch",
                    .status = AccountStatus::NeedsReauth,
                    .added_at = "2026-01-01T00:00:00Z",
                    .last_used_at = "2026-01-02T03:04:05Z"},
      AccountRecord{.id = "5627dd98e6be3c21b8a8e92344183641",
                    .kind = AccountKind::Offline,
                    .username = "Player",
                    .added_at = "2025-12-31T23:59:59Z"},
  };
  // Left at the defaults: version 1, an empty client id, no active account and an empty list.
  AccountsFile bare;
  const std::pair<const char*, AccountsFile> cases[] = {
      {"src/auth/testdata/accounts_full.json", full},
      {"src/auth/testdata/accounts_bare.json", bare},
  };
  for (const auto& [file, accounts] : cases) {
    const std::string text = core::json::testing::committed_sample(file, write_accounts_file(accounts).value());
    auto back = read_accounts_file(text, "accounts.json");
    // An assertion, because the lines below dereference `back`. A sample that doesn't read ends
    // the test before the next case.
    ASSERT_TRUE(back) << file << ": " << back.error().to_string();
    EXPECT_EQ(back->version, accounts.version) << file;
    EXPECT_EQ(back->active_id, accounts.active_id) << file;
    EXPECT_EQ(back->client_id, accounts.client_id) << file;
    EXPECT_EQ(back->accounts, accounts.accounts) << file;
    // Writes from the record that was read, not from the expected one, so a member lost on the way
    // in also shows as a changed text.
    EXPECT_EQ(write_accounts_file(*back).value(), text) << file;
  }
}

// The accounts as the page gets them, held to the committed bytes.
TEST(AccountsViewJson, WritesTheCommittedBytes) {
  AccountsView view;
  view.accounts = {
      AccountInfo{.id = "069a79f444e94726a5befca90e38aaf5",
                  .kind = AccountKind::Microsoft,
                  .username = "Notch",
                  .uuid = "069a79f444e94726a5befca90e38aaf5",
                  .skin_url = "https://textures.minecraft.net/texture/abc",
                  .cape_url = "https://textures.minecraft.net/texture/cape",
                  .needs_login = true},
      AccountInfo{.id = "5627dd98e6be3c21b8a8e92344183641",
                  .kind = AccountKind::Offline,
                  .username = "Player",
                  .uuid = "5627dd98e6be3c21b8a8e92344183641"},
  };
  // The active account is the second in the list, so the id can't have come from the first entry
  // by chance.
  view.active_id = "5627dd98e6be3c21b8a8e92344183641";
  // Both views go into one sample with a line break between them. The second, empty view covers
  // the empty list and the null active id.
  const std::string text = accounts_view_json(view).dump(2) + "\n" + accounts_view_json(AccountsView{}).dump(2);
  EXPECT_EQ(core::json::testing::committed_sample("src/auth/testdata/accounts_view.json", text), text);
}

}  // namespace
}  // namespace varu::auth
