/*
 * Drives a document source with real files in a temporary folder, envelopes signed by a test key
 * and a captured log. Most tests write a cache file, create the source, then change the file or
 * hand in a download, and compare the held document with what current_at gives out. Many
 * expectations count log lines, because one line across several calls shows that an unchanged file
 * wasn't processed again. The last tests cover the built-in URLs and the process-wide manifest
 * slot.
 */
#include "core/security/document_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/log.h"
#include "core/security/build_keys.h"
#include "core/security/content_manifest.h"
#include "core/security/security_rules.h"
#include "tests/support/fake_service_signing.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::core::security {
namespace {

using testing::LogCapture;
using testing::TempDir;
using testing::TestSigner;

constexpr std::string_view kUrl = "https://downloads.test/launcher/rules/v1.json";

// Doubled braces are fmt's escape for a single one. The default expiry is far ahead because the
// source compares it with the real clock.
std::string rules_text(std::uint64_t sequence, std::string_view expires = "2099-01-01T00:00:00Z",
                       std::string_view rules = "") {
  return fmt::format(R"({{"format":1,"sequence":{},"issued":"2020-01-01T00:00:00Z","expires":"{}","rules":[{}]}})",
                     sequence, expires, rules);
}

std::string manifest_text(std::uint64_t sequence) {
  return fmt::format(R"({{"format":1,"channel":"production","sequence":{},"issued":"2020-01-01T00:00:00Z",
      "expires":"2099-01-01T00:00:00Z"}})",
                     sequence);
}

class DocumentStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<SecurityRulesSource> rules_source() {
    // Gives the source the fixture's own public side as its only key, so just envelopes from this
    // signer verify.
    return security_rules_source(dir.path(), {std::string(kUrl), std::vector<TrustedKey>{signer.trusted()}});
  }
  std::string rules_file(std::uint64_t sequence, std::string_view expires = "2099-01-01T00:00:00Z") const {
    return signer.envelope(kSecurityRulesPrefix, rules_text(sequence, expires));
  }
  void write_cache(const std::string& bytes) const { dir.write("security-rules.json", bytes); }
  // Two files of the same length written in quick succession could end up with equal stamps.
  // Moving the time five seconds on makes sure the next load sees a change.
  void bump_mtime() const {
    auto p = dir / "security-rules.json";
    std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + std::chrono::seconds(5));
  }

  // Declaration order matters: the log capture is built from dir, so dir has to exist before it
  // and is destroyed after it.
  TempDir dir;
  TestSigner signer;
  LogCapture logs{dir, "varu_core::security=debug"};
};

TEST_F(DocumentStoreTest, NothingHeldWithoutCacheOrNetwork) {
  auto source = rules_source();
  EXPECT_FALSE(security_rules_current(*source));
  // With nothing held, a failed fetch still counts as a finished attempt and is logged with "none"
  // as the kept sequence.
  auto outcome = source->take_download(std::unexpected(NotFetched{"request to x failed"}));
  EXPECT_EQ(outcome.kind, RefreshOutcome::Kind::Refused);
  EXPECT_FALSE(security_rules_current(*source));
  EXPECT_EQ(logs.count(fmt::format("security rules from {} ignored: not fetched: request to x failed (keeping sequence none)", kUrl)), 1u);
}

TEST_F(DocumentStoreTest, LoadsTheCacheFileAndHandsOutOnlyUnexpiredDocuments) {
  write_cache(rules_file(5));
  auto source = rules_source();
  auto current = security_rules_current(*source);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->rules->sequence, 5u);
  EXPECT_EQ(logs.count("security rules: sequence 5 read from"), 1u);

  // An expired cached file is held but never handed out.
  write_cache(rules_file(6, "2021-01-01T00:00:00Z"));
  bump_mtime();
  // Sequence 6 has replaced 5 even though it has expired, and the source doesn't go back to the
  // older document that would still be valid.
  EXPECT_FALSE(security_rules_current(*source));
  ASSERT_TRUE(source->held());
  EXPECT_EQ(source->held()->sequence, 6u);
}

TEST_F(DocumentStoreTest, ABadOrOlderCacheFileLeavesTheHeldDocument) {
  write_cache(rules_file(5));
  auto source = rules_source();
  const auto held = source->held();
  ASSERT_TRUE(held);

  write_cache(rules_file(3));
  bump_mtime();
  // Three calls and one log line: the refused file's stamp was recorded, so later calls return
  // before reading it.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(security_rules_current(*source)->rules, held);
  EXPECT_EQ(logs.count("security rules cache holds sequence 3, older than 5: ignored"), 1u);

  const TestSigner stranger;
  // Sequence 9 would win by number, but a signature from an unknown key is refused before the
  // sequence is looked at.
  write_cache(stranger.envelope(kSecurityRulesPrefix, rules_text(9)));
  bump_mtime();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(security_rules_current(*source)->rules, held);
  EXPECT_EQ(logs.count("ignored: no signature verifies with a trusted key"), 1u);

  // This envelope verifies, so the refusal comes from the reader, which reports the missing
  // sequence rather than the format number.
  write_cache(signer.envelope(kSecurityRulesPrefix, R"({"format":2})"));
  bump_mtime();
  EXPECT_EQ(security_rules_current(*source)->rules, held);
  EXPECT_EQ(logs.count("ignored: malformed rules document: missing field `sequence`"), 1u);
}

TEST_F(DocumentStoreTest, TheSameBytesWithANewStampAreReadAgainQuietly) {
  const std::string file = rules_file(5);
  write_cache(file);
  auto source = rules_source();
  const auto first = source->held();
  bump_mtime();
  auto again = security_rules_current(*source);
  ASSERT_TRUE(again);
  // Equal bytes still make a new object, so callers can't take a changed pointer to mean changed
  // content. The log stays at one line because the bytes match the last ones.
  EXPECT_NE(again->rules, first);  // replaced by an equal document
  EXPECT_EQ(again->rules->sequence, 5u);
  EXPECT_EQ(logs.count("security rules: sequence 5 read from"), 1u);
}

TEST_F(DocumentStoreTest, TheSizeLimitIsTheKindsOwn) {
  std::string file = rules_file(5);
  // One byte over the rules limit of 262'144. The same length is accepted for a content manifest
  // further down, whose limit is 1'048'576.
  file.resize(262'145, ' ');  // white space after the envelope is allowed
  write_cache(file);
  auto source = rules_source();
  EXPECT_FALSE(source->held());
  EXPECT_EQ(logs.count("ignored: 262145 bytes, more than 262144"), 1u);

  std::string manifest = signer.envelope(kContentManifestPrefix, manifest_text(2));
  manifest.resize(262'145, ' ');
  dir.write("content-manifest.json", manifest);
  auto manifests = content_manifest_state(dir.path(), {std::nullopt, std::vector<TrustedKey>{signer.trusted()}});
  ASSERT_TRUE(manifests->held());
  EXPECT_EQ(manifests->held()->sequence, 2u);
  EXPECT_EQ(manifests->url(), content_manifest_url());
}

TEST_F(DocumentStoreTest, DownloadsAreTakenOnlyWhenNewerAndValid) {
  write_cache(rules_file(5));
  auto source = rules_source();
  const auto cache_path = dir / "security-rules.json";

  // The same bytes: unchanged, and the cache file is not written again.
  const auto mtime = std::filesystem::last_write_time(cache_path);
  // Reading the cache isn't a refresh attempt, so the status is still empty after the first load.
  EXPECT_EQ(source->status(), RefreshStatus{});
  // Relies on the signer giving identical bytes for identical text; otherwise this would be taken
  // instead of unchanged.
  EXPECT_EQ(source->take_download(rules_file(5)).kind, RefreshOutcome::Kind::Unchanged);
  EXPECT_TRUE(source->status().checked_at);
  EXPECT_FALSE(source->status().last_error);
  EXPECT_EQ(std::filesystem::last_write_time(cache_path), mtime);
  EXPECT_EQ(logs.count("security rules: sequence 5 still current"), 1u);

  struct Refusal {
    std::string bytes;
    std::string text;
  };
  // Its sequence is newer than the held one, so the size alone must be what refuses it.
  std::string too_large = rules_file(9);
  too_large.resize(262'145, ' ');
  // One case for each check a download can fail. The fourth is signed with the right key but over
  // the other kind's prefix, which shows that a signature made for one kind doesn't verify for
  // another.
  const std::vector<Refusal> refusals = {
      {rules_file(9, "2021-01-01T00:00:00Z"), "sequence 9 has expired"},
      {rules_file(4), "sequence 4 is older than 5, the one held"},
      {too_large, "262145 bytes, more than 262144"},
      {signer.envelope(kContentManifestPrefix, rules_text(9)), "no signature verifies with a trusted key"},
      {"{}", "not a signed file: missing field `signed` at line 1 column 2"},
  };
  // Each refusal must show up in the outcome, the status and the log with the same text, and leave
  // sequence 5 held.
  for (const auto& r : refusals) {
    auto outcome = source->take_download(r.bytes);
    ASSERT_TRUE(outcome.refusal) << r.text;
    EXPECT_EQ(document_error_display(*outcome.refusal), r.text);
    EXPECT_EQ(source->status().last_error, r.text);
    EXPECT_EQ(logs.count(fmt::format("security rules from {} ignored: {} (keeping sequence 5)", kUrl, r.text)), 1u);
    EXPECT_EQ(source->held()->sequence, 5u);
  }

  // A newer document with one bad rule: taken, the bad rule logged, the cache rewritten.
  const std::string good_rule =
      R"({"id":"ok","kind":"warn","expires":"2099-01-01T00:00:00Z","reason":"x","message":{"en":"m"},"match":{}})";
  // The second rule has only an id. The document is still taken, with one rule accepted and one
  // reported.
  const std::string newer =
      signer.envelope(kSecurityRulesPrefix, rules_text(6, "2099-01-01T00:00:00Z", good_rule + R"(,{"id":"bad"})"));
  auto taken = source->take_download(newer);
  EXPECT_EQ(taken.kind, RefreshOutcome::Kind::Taken);
  EXPECT_FALSE(source->status().last_error);
  // The cache holds the signed envelope byte for byte, so the next process can verify it again.
  EXPECT_EQ(TempDir::read(cache_path), newer);
  EXPECT_EQ(security_rules_current(*source)->rules->rules.size(), 1u);
  EXPECT_EQ(logs.count("security rules entry bad not understood, skipped: missing field `kind`"), 1u);
  EXPECT_EQ(logs.count("security rules: sequence 6 in force (1 entries, 1 not understood)"), 1u);
  // The file just written is not read back.
  EXPECT_EQ(logs.count("security rules: sequence 6 read from"), 0u);

  // The next process starts from the new cache file.
  auto next = rules_source();
  EXPECT_EQ(next->held()->sequence, 6u);
}

TEST_F(DocumentStoreTest, ACacheWriteFailureDoesNotStopTheRefresh) {
  // The data folder doesn't exist yet when the source is created. A plain file is then put at that
  // path, so the cache file can't be created beneath it.
  auto source = security_rules_source(dir / "missing-parent-is-a-file",
                                      {std::string(kUrl), std::vector<TrustedKey>{signer.trusted()}});
  dir.write("missing-parent-is-a-file", "x");
  auto outcome = source->take_download(rules_file(3));
  EXPECT_EQ(outcome.kind, RefreshOutcome::Kind::Taken);
  EXPECT_EQ(source->held()->sequence, 3u);
  EXPECT_EQ(logs.count("security rules not cached: "), 1u);
}

TEST_F(DocumentStoreTest, AHeldDocumentStopsBeingHandedOutWhenItExpires) {
  write_cache(rules_file(5, "2099-01-01T00:00:00Z"));
  auto source = rules_source();
  // One second before the expiry the document is given out; at the exact moment it no longer is,
  // though it stays held.
  DateTime before = *parse_rfc3339("2098-12-31T23:59:59Z");
  DateTime at = *parse_rfc3339("2099-01-01T00:00:00Z");
  EXPECT_TRUE(source->current_at(before));
  EXPECT_FALSE(source->current_at(at));
  EXPECT_TRUE(source->held());
}

// The loader may read sequence 5 and reach the lock only after the download has put 7 in force;
// the comparison under the lock must then drop the 5. Repeated rounds give different interleavings
// a chance.
TEST_F(DocumentStoreTest, LoadsAndDownloadsRacingKeepTheHighestSequence) {
  for (int round = 0; round < 20; ++round) {
    TempDir d;
    d.write("security-rules.json", rules_file(5));
    // Built directly rather than through security_rules_source, which would already have loaded
    // the file before the threads start.
    auto source = std::make_shared<SecurityRulesSource>(d / "security-rules.json",
                                                        SourceOptions{std::string(kUrl), std::vector<TrustedKey>{signer.trusted()}});
    const std::string newer = rules_file(7);
    std::thread loader([&] {
      for (int i = 0; i < 5; ++i) source->load();
    });
    std::thread downloader([&] { source->take_download(newer); });
    loader.join();
    downloader.join();
    // A loader that finished last can leave the stamp of the old file behind. This load then reads
    // the new file, which must again give 7.
    source->load();
    ASSERT_TRUE(source->held());
    EXPECT_EQ(source->held()->sequence, 7u) << round;
  }
}

TEST(DocumentUrls, AreOnTheMakersDownloadHost) {
  EXPECT_EQ(security_rules_url(), "https://downloads.varulauncher.com/launcher/rules/v1.json");
  EXPECT_EQ(content_manifest_url(), "https://downloads.varulauncher.com/launcher/content/v1.json");
  TempDir dir;
  // Without options the built-in URL applies, and the empty folder leaves the source with nothing
  // held.
  EXPECT_EQ(security_rules_source(dir.path())->url(), security_rules_url());
  EXPECT_EQ(security_rules_source(dir.path())->path(), dir / "security-rules.json");
}

TEST(ContentManifestSlot, IsSetOnceAndEmptyBefore) {
  // This test owns the process-wide slot (each test runs in its own process).
  EXPECT_EQ(content_manifest_current(), nullptr);
  TempDir dir;
  TestSigner signer;
  dir.write("content-manifest.json", signer.envelope(kContentManifestPrefix, manifest_text(3)));
  auto first = content_manifest_state(dir.path(), {std::nullopt, std::vector<TrustedKey>{signer.trusted()}});
  auto second = content_manifest_state(dir.path(), {});
  EXPECT_TRUE(register_content_manifest_source(first));
  // The first source stays in place, as the sequence 3 read below confirms.
  EXPECT_FALSE(register_content_manifest_source(second));
  auto m = content_manifest_current();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->sequence, 3u);
  // Sequence 8 is checked with the first source's key and returned to the caller without becoming
  // the held document.
  auto parsed = parse_signed_content_manifest(*first, signer.envelope(kContentManifestPrefix, manifest_text(8)));
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)->sequence, 8u);
}

}  // namespace
}  // namespace varu::core::security
