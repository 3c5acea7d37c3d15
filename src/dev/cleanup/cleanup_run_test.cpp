/*
 * Runs small clean-up plans on real files in a temporary folder and compares the report with what
 * is then on disk. Where a plan runs twice, the dry run comes first, because the real one uses up
 * the files both have to measure. Kinds are read from the report by index, which is the enum's
 * value: 0 for server logs up to 4 for client downloads.
 */
#include "dev/cleanup/cleanup_run.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Used as a file name only. The cases store different contents under it, so no result can rest on
// the name being a digest of the content.
const std::string kSha = "0123456789abcdef0123456789abcdef01234567";

// Sets no held folder, so these items are measured and removed by their path alone.
CleanupItem remove_item(fs::path path, CleanupKind kind) {
  return CleanupItem{.action = CleanupAction::Remove, .kind = kind, .path = std::move(path)};
}

TEST(CleanupRunTest, SizeTexts) {
  struct Case {
    std::uint64_t bytes;
    std::string text;
  };
  // The unit changes at 1024, not 1000: 5,000,000 / 1,048,576 is 4.77, shown as 4.8 MB. A value of
  // 1.5 keeps its decimal while 10 has none, and 5000 TB shows that no unit follows TB.
  for (const Case& c : std::vector<Case>{{0, "0 B"},
                                         {1023, "1023 B"},
                                         {1024, "1.0 KB"},
                                         {1536, "1.5 KB"},
                                         {10240, "10 KB"},
                                         {5'000'000, "4.8 MB"},
                                         {3ull << 40, "3.0 TB"},
                                         {5000ull << 40, "5000 TB"}}) {
    EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
  }
}

TEST(CleanupRunTest, EmptyPlanAndSingularLines) {
  CleanupReport empty = run_cleanup(CleanupPlan{}, true);
  EXPECT_EQ(format_cleanup_line(empty),
            (std::vector<std::string>{"server logs: nothing", "crash reports: nothing", "old test clients: nothing",
                                      "test client logs: nothing", "test client downloads: nothing",
                                      "shared pack cache: 0 packs, 0 B (kept)",
                                      "would free 0 B (dry run: nothing changed)"}));

  TempDir dir;
  CleanupPlan plan;
  // The two logs hold 1536 + 2 = 1538 bytes. The text rounds that to 1.5 KB, so the exact sum is
  // checked on freed_bytes below.
  plan.items.push_back(remove_item(dir.write("a/logs/1.log.gz", std::string(1536, 'x')), CleanupKind::ServerLogs));
  plan.items.push_back(remove_item(dir.write("a/logs/2.log.gz", "yy"), CleanupKind::ServerLogs));
  fs::create_directories(dir / "clients/one");
  // An empty folder still counts as one item of its kind, with no bytes.
  plan.items.push_back(remove_item(dir / "clients/one", CleanupKind::OldClients));
  // Already gone: one file of its kind with no bytes.
  plan.items.push_back(remove_item(dir / "gone.txt", CleanupKind::CrashReports));
  // No pack exists on disk here: the kept figures go from the plan into the report without being
  // measured.
  plan.kept_packs = 1;
  plan.kept_bytes = 10240;
  CleanupReport report = run_cleanup(plan, false);
  std::vector<std::string> lines = format_cleanup_line(report);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "server logs: 2 files, 1.5 KB");
  EXPECT_EQ(lines[1], "crash reports: 1 file, 0 B");
  EXPECT_EQ(lines[2], "old test clients: 1 folder, 0 B");
  EXPECT_EQ(lines[5], "shared pack cache: 1 pack, 10 KB (kept)");
  // The elapsed time differs from run to run, so only the text around it is compared.
  EXPECT_TRUE(lines[6].starts_with("freed 1.5 KB in ")) << lines[6];
  EXPECT_TRUE(lines[6].ends_with(" s")) << lines[6];
  EXPECT_FALSE(fs::exists(dir / "a/logs/1.log.gz"));
  EXPECT_FALSE(fs::exists(dir / "clients/one"));
  EXPECT_EQ(report.freed_bytes, 1538u);
}

// A client folder whose pack copy feeds the cache, another kept client whose
// own copy is relinked to it, a third whose copy already is a link of the
// cached file, and rotated logs: the dry run must report what the real run
// then frees, and shared content never counts.
struct PackFixture {
  // Must stay the first member: `cache` is initialised from it, and members are set up in the
  // order they are declared.
  TempDir dir;
  fs::path cache = dir / "cache/client-downloads";
  CleanupPlan plan;

  PackFixture() {
    std::string pack(4096, 'p');
    fs::path old_copy = dir.write("clients/old/downloads/p/" + kSha, pack);
    dir.write("clients/old/options.txt", std::string(100, 'o'));
    fs::path kept_copy = dir.write("clients/kept/downloads/p/" + kSha, pack);
    fs::path linked = dir / ("clients/linked/downloads/p/" + kSha);
    fs::create_directories(linked.parent_path());
    // Gives the kept client's file a second link. When the relink replaces the kept copy, the 4096
    // bytes live on under this name, so nothing is freed.
    fs::create_hard_link(kept_copy, linked);
    fs::path cached = cache / "p" / kSha;
    // The items stand in the reverse of the order they have to run in. Done as listed, the old
    // folder would go before its pack was cached, and the relink would find no cached file.
    plan.items.push_back(remove_item(dir / "clients/old", CleanupKind::OldClients));
    plan.items.push_back(CleanupItem{.action = CleanupAction::Relink,
                                     .kind = CleanupKind::ClientDownloads,
                                     .path = cached,
                                     .target = kept_copy});
    plan.items.push_back(
        CleanupItem{.action = CleanupAction::Cache, .kind = CleanupKind::PackCached, .path = old_copy, .target = cached});
    plan.items.push_back(remove_item(dir.write("logs/a.log.gz", std::string(1000, 'l')), CleanupKind::ClientLogs));
    plan.kept_packs = 1;
    plan.kept_bytes = pack.size();
  }
};

TEST(CleanupRunTest, ADryRunFreesWhatTheRealRunFrees) {
  PackFixture f;
  // The cached file doesn't exist yet at this point, so the dry run has to reckon with the file
  // the cache step would put there.
  CleanupReport dry = run_cleanup(f.plan, true);
  EXPECT_TRUE(dry.dry_run);
  EXPECT_TRUE(fs::exists(f.dir / "clients/old"));
  EXPECT_FALSE(fs::exists(f.cache));
  // A second dry run reports the same.
  EXPECT_EQ(run_cleanup(f.plan, true).freed_bytes, dry.freed_bytes);

  CleanupReport real = run_cleanup(f.plan, false);
  // The message is only evaluated when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(real.errors.empty()) << real.errors.front();
  EXPECT_EQ(real.freed_bytes, dry.freed_bytes);
  for (std::size_t i = 0; i < kReportedKinds; ++i) {
    EXPECT_EQ(real.kinds[i].files, dry.kinds[i].files) << i;
    EXPECT_EQ(real.kinds[i].bytes, dry.kinds[i].bytes) << i;
  }
  // The old folder's pack lives on in the cache: only its options count.
  EXPECT_EQ(real.kinds[2].files, 1u);
  // The folder holds 4096 + 100 bytes.
  EXPECT_EQ(real.kinds[2].bytes, 100u);
  // The kept copy had a second link in another client: relinking frees nothing.
  EXPECT_EQ(real.kinds[4].files, 1u);
  EXPECT_EQ(real.kinds[4].bytes, 0u);
  EXPECT_EQ(real.kinds[3].bytes, 1000u);
  // 100 for the options, 0 for the relink and 1000 for the log. Caching a pack adds to no kind.
  EXPECT_EQ(real.freed_bytes, 1100u);

  fs::path cached = f.cache / "p" / kSha;
  // Equal ids mean one file under two names, not just equal content. Reading it back then shows
  // that removing the old folder left the cached content whole.
  EXPECT_EQ(file_id_of(f.dir / ("clients/kept/downloads/p/" + kSha)), file_id_of(cached));
  EXPECT_EQ(TempDir::read(cached), std::string(4096, 'p'));
}

TEST(CleanupRunTest, RelinkOfALoneCopyFreesItsSize) {
  TempDir dir;
  fs::path cached = dir.write("cache/p/" + kSha, "same bytes");
  fs::path copy = dir.write("client/downloads/p/" + kSha, "same bytes");
  CleanupPlan plan;
  // The kind is left at its default, server logs, yet the bytes are expected under client
  // downloads: a relink is tallied by its action.
  plan.items.push_back(CleanupItem{.action = CleanupAction::Relink, .path = cached, .target = copy});
  CleanupReport dry = run_cleanup(plan, true);
  CleanupReport real = run_cleanup(plan, false);
  // The copy has a single link, so replacing it gives back all ten bytes of its content.
  EXPECT_EQ(dry.kinds[4].bytes, 10u);
  EXPECT_EQ(real.kinds[4].bytes, 10u);
  EXPECT_EQ(file_id_of(copy), file_id_of(cached));
}

TEST(CleanupRunTest, RemovalNeverFollowsASymbolicLink) {
  TempDir dir;
  dir.write("outside/keep.bin", std::string(5000, 'k'));
  dir.write("client/own.txt", "12345");
  fs::create_directory_symlink(dir / "outside", dir / "client/link");
  fs::create_symlink(dir / "outside/keep.bin", dir / "client/file-link");
  // This link is an item of its own, while the two above lie inside a removed folder. Both
  // situations must end with the link gone and its target untouched.
  fs::create_directory_symlink(dir / "outside", dir / "top-link");
  CleanupPlan plan;
  plan.items.push_back(remove_item(dir / "client", CleanupKind::OldClients));
  plan.items.push_back(remove_item(dir / "top-link", CleanupKind::OldClients));

  CleanupReport dry = run_cleanup(plan, true);
  // Only the five bytes of own.txt count. Following any of the links would add the 5000 bytes
  // outside.
  EXPECT_EQ(dry.freed_bytes, 5u);
  CleanupReport real = run_cleanup(plan, false);
  EXPECT_EQ(real.freed_bytes, 5u);
  EXPECT_TRUE(real.errors.empty());
  EXPECT_FALSE(fs::exists(dir / "client"));
  // exists() would follow the link and so tell nothing about the link itself; is_symlink() looks
  // at the entry.
  EXPECT_FALSE(fs::is_symlink(dir / "top-link"));
  EXPECT_EQ(TempDir::read(dir / "outside/keep.bin").size(), 5000u);
}

TEST(CleanupRunTest, AFailingItemIsReportedAndTheRunGoesOn) {
  TempDir dir;
  fs::path open = dir.write("open/b.log.gz", "defg");
  fs::path cached = dir / "cache" / "p" / kSha;
  CleanupPlan plan;
  plan.items.push_back(remove_item(open, CleanupKind::ServerLogs));
  // The version's source is gone, so it never enters the cache and its relink fails in turn.
  plan.items.push_back(CleanupItem{.action = CleanupAction::Relink, .path = cached, .target = open});
  plan.items.push_back(CleanupItem{.action = CleanupAction::Cache, .path = dir / "gone" / kSha, .target = cached});
  CleanupReport report = run_cleanup(plan, false);
  ASSERT_EQ(report.errors.size(), 2u);
  // Errors come in running order, the cache item before the relink though it was planned after it.
  // Both name the item's target, not its source.
  EXPECT_TRUE(report.errors[0].starts_with(cached.string() + ": ")) << report.errors[0];
  EXPECT_TRUE(report.errors[1].starts_with(open.string() + ": ")) << report.errors[1];
  EXPECT_EQ(report.kinds[0].files, 1u);
  EXPECT_EQ(report.kinds[0].bytes, 4u);
  EXPECT_EQ(report.kinds[4].files, 0u);
  EXPECT_FALSE(fs::exists(open));
  std::vector<std::string> lines = format_cleanup_line(report);
  // Five kinds, the pack cache, two errors and the total make nine lines, so the errors start at
  // index 6.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[6], "couldn't remove " + report.errors[0]);
}

}  // namespace
}  // namespace varu::dev
