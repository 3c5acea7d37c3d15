/*
 * Checks the status rules with stub readers, so no config, options or server file has to be
 * parsed, and then the JSON form byte for byte. Temporary folders supply the one input the stubs
 * can't, the presence of the two whole files.
 */
#include "game/sync/sync_status.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <utility>

#include "core/json/sample_file_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::game::sync {
namespace {

// The lambdas copy the arguments and ignore the folder they are given. Categories, groups and
// source keep their defaults, which is why the dump further down shows them as false or absent.
SyncReaders readers(bool enabled, bool decided, std::uint64_t options, std::optional<std::uint64_t> servers) {
  return SyncReaders{
      .config = [=](const std::filesystem::path&) -> core::Result<SyncConfigView> {
        return SyncConfigView{.enabled = enabled, .decided = decided};
      },
      .option_count = [=](const std::filesystem::path&) -> core::Result<std::uint64_t> { return options; },
      .server_count = [=](const std::filesystem::path&) -> core::Result<std::optional<std::uint64_t>> { return servers; },
  };
}

TEST(SyncStatusTest, WaitingAndOffer) {
  varu::testing::TempDir dir;
  struct Case {
    const char* name;
    bool enabled;
    std::uint64_t options;
    std::optional<std::uint64_t> servers;
    const char* file;  // a store file present
    bool waiting;
  };
  // The third row sets a list of 0 entries against the first row's missing list: both report 0
  // servers, but just the missing one leaves the store waiting.
  const Case cases[] = {
      {"empty, enabled", true, 0, std::nullopt, nullptr, true},
      {"empty, disabled", false, 0, std::nullopt, nullptr, false},
      {"servers.dat without entries", true, 0, 0, nullptr, false},
      {"hotbar only", true, 0, std::nullopt, "hotbar.nbt", false},
      {"history only", true, 0, std::nullopt, "command_history.txt", false},
      {"options", true, 3, std::nullopt, nullptr, false},
  };
  for (const auto& c : cases) {
    // Each row needs its own folder: a `hotbar.nbt` left by one row would keep waiting false in
    // the next, whatever that row is meant to test.
    varu::testing::TempDir store;
    if (c.file) store.write(c.file, "x");
    // No row has decided yet, so the offer is expected throughout.
    auto s = sync_store_status(store.path(), readers(c.enabled, false, c.options, c.servers));
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->waiting, c.waiting) << c.name;
    EXPECT_TRUE(s->offer) << c.name;
    EXPECT_EQ(s->servers, c.servers.value_or(0));
  }
  // Nothing is written to `dir`, so both file lookups miss and the dump below has waiting true
  // while the offer is gone.
  auto decided = sync_store_status(dir.path(), readers(true, true, 0, std::nullopt));
  ASSERT_TRUE(decided);
  EXPECT_FALSE(decided->offer);
  EXPECT_EQ(sync_status_json(*decided).dump(),
            R"({"enabled":true,"categories":{"options":false,"servers":false,"commandHistory":false,"hotbars":false},)"
            R"("groups":{"video":false,"controls":false,"audio":false,"accessibility":false,"chat":false,"other":false},)"
            R"("waiting":true,"offer":false,"options":0,"servers":0})");

  // The other two readers still succeed, so the failure can come just from the option count.
  auto broken = readers(true, true, 0, std::nullopt);
  broken.option_count = [](const std::filesystem::path& p) -> core::Result<std::uint64_t> {
    return core::fail(core::CoreError::json(p.string(), "bad"));
  };
  EXPECT_FALSE(sync_store_status(dir.path(), broken));
}

}  // namespace
}  // namespace varu::game::sync

namespace varu::game::sync {
namespace {

// The status answer held to the committed bytes: with the stored source and
// mixed categories and groups, and bare.
TEST(SyncStatusJson, WritesTheCommittedBytes) {
  // The categories and groups are filled by position, so their values follow the order of the
  // struct's members: options and command history are on, servers and hotbars off.
  SyncStatus full{
      .enabled = true,
      .categories = SyncCategories{true, false, true, false},
      .groups = SyncGroups{true, true, false, true, false, true},
      .waiting = false,
      .offer = true,
      .options = 143,
      .servers = 4,
      .source = std::make_shared<const nlohmann::ordered_json>(nlohmann::ordered_json{
          {"kind", "instance"}, {"instanceId", "survival"}, {"name", "Survival"}, {"at", "2026-01-02T03:04:05Z"}})};
  // The bare status has a null source, which covers the output without that key.
  const std::pair<const char*, SyncStatus> cases[] = {
      {"src/game/sync/testdata/sync_status_full.json", full},
      {"src/game/sync/testdata/sync_status_bare.json", SyncStatus{}},
  };
  for (const auto& [file, status] : cases) {
    const std::string text = sync_status_json(status).dump(2);
    EXPECT_EQ(core::json::testing::committed_sample(file, text), text) << file;
  }
}

}  // namespace
}  // namespace varu::game::sync
