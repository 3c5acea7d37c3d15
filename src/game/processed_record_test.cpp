/*
 * Pins the exact text of processed.json, the strictness of its parser, and the check that decides
 * whether an earlier installer run still counts. The first two work on strings and one round trip
 * through a file; the last builds a store in a temporary folder and changes the record or the
 * library step by step, so its checks depend on their order.
 */
#include "game/processed_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/fs.h"
#include "core/util/hash.h"
#include "game/install_checks.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

using varu::testing::TempDir;

// The SHA-1 of the three bytes "abc", which a later test writes to disk.
const std::string kAbcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";

// Two files in non-alphabetical order, so the layout test also shows that the list's order is
// kept.
ProcessedRecord sample() {
  return ProcessedRecord{1, "0123456789abcdef0123456789abcdef01234567",
                         {{"net/forge/client.jar", kAbcSha1, 3}, {"net/forge/b.jar", core::sha1_hex("x"), 1}},
                         "2026-12-21T20:00:00Z"};
}

TEST(ProcessedRecordTest, WritesTheFileLayoutAndReadsItBack) {
  const auto text = processed_record_json(sample());
  ASSERT_TRUE(text.has_value());
  // Compared as a whole string: indentation, key order and the lack of a final newline are all
  // fixed here.
  EXPECT_EQ(*text, R"({
  "v": 1,
  "installer": "0123456789abcdef0123456789abcdef01234567",
  "files": [
    {
      "path": "net/forge/client.jar",
      "sha1": "a9993e364706816aba3e25717850c26c9cd0d89d",
      "size": 3
    },
    {
      "path": "net/forge/b.jar",
      "sha1": "11f6ad8ec52a2984abaafd7c3b516503785c2072",
      "size": 1
    }
  ],
  "processedAt": "2026-12-21T20:00:00Z"
})");
  EXPECT_EQ(parse_processed_record(*text), sample());

  TempDir dir;
  const core::Paths paths{dir.path()};
  EXPECT_EQ(processed_record_path(paths, "1.20.1-forge-47.2.0"),
            dir.path() / "store/versions/1.20.1-forge-47.2.0/processed.json");
  // The folder doesn't exist yet, and a read still answers nothing without an error.
  EXPECT_EQ(read_processed_record(paths, "1.20.1-forge-47.2.0"), std::nullopt);  // no file
  ASSERT_TRUE(core::write_atomic(processed_record_path(paths, "1.20.1-forge-47.2.0"), *text));
  EXPECT_EQ(read_processed_record(paths, "1.20.1-forge-47.2.0"), sample());
}

TEST(ProcessedRecordTest, ReadingIsStrict) {
  const std::string file = R"({"path":"a.jar","sha1":"x","size":3})";
  // Builds a valid record around three slots. `extra_head` lands before "v" and so must bring its
  // own trailing comma; `tail` lands after the closing brace.
  auto doc = [&](std::string_view extra_head, std::string_view files, std::string_view tail = "") {
    return std::string("{") + std::string(extra_head) + R"("v":1,"installer":"i","files":[)" + std::string(files) +
           R"(],"processedAt":"t"})" + std::string(tail);
  };
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  // Each failing row breaks one rule. For example, 4294967296 is 2^32, one more than the 32-bit
  // `v` can hold, and the array row has the right values in order but no keys. An empty file list
  // is valid, a missing key is not.
  const std::vector<Case> cases = {
      {"plain", doc("", file), true},
      {"empty files", doc("", ""), true},
      {"extra keys skipped", doc(R"("_comment":{"any":[1]},)", R"({"path":"a.jar","sha1":"x","size":3,"n":null})"),
       true},
      {"white space after", doc("", file, " \n\t\r\n"), true},
      {"v 2 reads like v 1", R"({"v":2,"installer":"i","files":[],"processedAt":"t"})", true},
      {"text after", doc("", file, "x"), false},
      {"second object after", doc("", file, "{}"), false},
      {"empty object", "{}", false},
      {"empty array", "[]", false},
      {"array of the values", R"([1,"i",[],"t"])", false},
      {"no processedAt", R"({"v":1,"installer":"i","files":[]})", false},
      {"repeated key", doc(R"("installer":"j",)", file), false},
      {"v negative", R"({"v":-1,"installer":"i","files":[],"processedAt":"t"})", false},
      {"v beyond 32 bits", R"({"v":4294967296,"installer":"i","files":[],"processedAt":"t"})", false},
      {"size as text", doc("", R"({"path":"a.jar","sha1":"x","size":"3"})"), false},
      {"file without sha1", doc("", R"({"path":"a.jar","size":3})"), false},
      {"file repeats path", doc("", R"({"path":"a.jar","path":"b","sha1":"x","size":3})"), false},
      {"installer null", R"({"v":1,"installer":null,"files":[],"processedAt":"t"})", false},
      {"not JSON", "processed", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_processed_record(c.text).has_value(), c.reads) << c.name;
}

// The last argument selects whether file contents are hashed: the same disk state passes with
// false and fails with true.
TEST(ProcessedRunValidTest, InstallerAndFilesMustHold) {
  TempDir dir;
  const core::Paths paths{dir.path()};
  const std::string version = "neoforge-21.1.1";
  const std::string installer = "0123456789abcdef0123456789abcdef01234567";
  EXPECT_FALSE(processed_run_valid(paths, version, installer, false));  // no record

  // "abd" has the recorded size 3 but not the recorded digest, so it separates the size check from
  // the hash check.
  dir.write("store/libraries/net/forge/client.jar", "abd");  // right size, other content
  ProcessedRecord record{1, installer, {{"net/forge/client.jar", kAbcSha1, 3}}, "2026-12-21T20:00:00Z"};
  ASSERT_TRUE(core::write_atomic(processed_record_path(paths, version), *processed_record_json(record)));

  EXPECT_TRUE(processed_run_valid(paths, version, installer, false));
  EXPECT_FALSE(processed_run_valid(paths, version, installer, true));
  EXPECT_FALSE(processed_run_valid(paths, version, "ffffffffffffffffffffffffffffffffffffffff", false));
  // The same digest in upper case is refused: the installer text is compared exactly.
  EXPECT_FALSE(processed_run_valid(paths, version, "0123456789ABCDEF0123456789ABCDEF01234567", false));

  // Now content and digest agree, so the hashing check passes too.
  dir.write("store/libraries/net/forge/client.jar", "abc");
  EXPECT_TRUE(processed_run_valid(paths, version, installer, true));

  // An empty file list matches whatever is on disk.
  record.files.clear();
  ASSERT_TRUE(core::write_atomic(processed_record_path(paths, version), *processed_record_json(record)));
  EXPECT_TRUE(processed_run_valid(paths, version, installer, true));

  // Valid JSON that lacks required keys reads as no record, so the run no longer counts even
  // without hashing.
  dir.write("store/versions/" + version + "/processed.json", "{\"v\":1}");
  EXPECT_FALSE(processed_run_valid(paths, version, installer, false));
}

}  // namespace
}  // namespace varu::game
