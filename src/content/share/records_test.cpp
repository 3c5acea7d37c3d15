/*
 * Holds the share records to their exact form on disk and to what reading makes of good, odd and
 * damaged files. Records are written to a temporary share folder, compared as text and read back
 * for equality, so a fault that writing and reading have in common still shows in the text. Other
 * tests place hand-written JSON to reach forms the writer never makes, and the last compares
 * everything with sample files kept beside the sources.
 */
#include "content/share/records.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/json/sample_file_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

// Every member is set, the optional ones included, so a field dropped in writing or reading breaks
// the equality checks.
Sent sent() {
  return Sent{.code = "Ab3dE5g7",
              .url = "https://site.example/p/Ab3dE5g7",
              .edit_token = "secret-token",
              .version = 3,
              .digest = std::string(40, 'd'),
              .options = {{"options.txt"}, SpecServer{"play.example.org", "Lobby"}, "Alex"},
              .created_at = "2026-12-27T10:00:00Z",
              .updated_at = "2026-12-27T11:00:00Z"};
}

TEST(ShareRecordsTest, SentRoundTripIsPrivateAndThePublicViewHasNoToken) {
  varu::testing::TempDir dir;
  const auto share = dir / "instances/a/.varu/share";
  // Even the folder is missing at this point; that reads as no record and isn't an error.
  EXPECT_EQ(read_sent(share).value(), std::nullopt);
  ASSERT_TRUE(write_sent(share, sent()));
  EXPECT_EQ(read_sent(share).value(), sent());
  struct stat st {};
  ASSERT_EQ(::stat((share / "sent.json").c_str(), &st), 0);
  // The mask keeps the permission bits only: read and write for the owner, nothing for group or
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  const std::string file = varu::testing::TempDir::read(share / "sent.json");
  // The token must be in the file, or the link could no longer be updated or deleted; the view
  // below is compared as a whole and has no such member.
  EXPECT_NE(file.find("\"editToken\": \"secret-token\""), std::string::npos);
  EXPECT_TRUE(file.starts_with("{\n  \"code\": \"Ab3dE5g7\",\n"));
  EXPECT_EQ(write_sent_record(sent()).dump(),
            R"({"code":"Ab3dE5g7","url":"https://site.example/p/Ab3dE5g7","version":3,"digest":")" +
                std::string(40, 'd') +
                R"(","options":{"files":["options.txt"],"server":{"address":"play.example.org","name":"Lobby"},"sharedBy":"Alex"},)"
                R"("createdAt":"2026-12-27T10:00:00Z","updatedAt":"2026-12-27T11:00:00Z"})");
  ASSERT_TRUE(remove_sent(share));
  // The second removal finds no file and must still succeed.
  ASSERT_TRUE(remove_sent(share));
  EXPECT_EQ(read_sent(share).value(), std::nullopt);
}

TEST(ShareRecordsTest, ReadingCases) {
  varu::testing::TempDir dir;
  // Captures warnings under the target name used in records.cpp; a change of that name has to be
  // made here as well.
  varu::testing::LogCapture log(dir, "varu_content::share=warn");
  const auto share = dir / "share";
  // Without options: empty options, written back with nulls.
  dir.write("share/sent.json",
            R"({"code":"Ab3dE5g7","url":"u","editToken":"t","version":1,"digest":"d","createdAt":"c","updatedAt":"u","extra":[1,2]})");
  // The file has no `options` and an unknown `extra` member; neither makes it damaged.
  auto read = read_sent(share);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->options, ShareOptions{});
  ASSERT_TRUE(write_sent(share, **read));
  EXPECT_NE(varu::testing::TempDir::read(share / "sent.json")
                .find("\"options\": {\n    \"files\": [],\n    \"server\": null,\n    \"sharedBy\": null\n  }"),
            std::string::npos);
  // The array form is read as well.
  dir.write("share/sent.json", R"(["Ab3dE5g7","u","t",1,"d",{"files":[]},"c","u"])");
  // The values stand in field order: code, url, edit token, version, digest, options, then the two
  // times.
  EXPECT_TRUE(read_sent(share).value());

  // Damaged: a warning each, then none.
  const std::vector<std::string> damaged = {
      R"({"code":"Ab3dE5g7","url":"u","editToken":"t","version":"1","digest":"d","createdAt":"c","updatedAt":"u"})",
      "",
      R"({"code":"Ab3dE5g7","url":"u","editToken":"t","version":1,"digest":"d","createdAt":"c","updatedAt":"u"} {})",
      R"({"code":"Ab3dE5g7","code":"x","url":"u","editToken":"t","version":1,"digest":"d","createdAt":"c","updatedAt":"u"})",
      R"({"code":"Ab3dE5g7"})"};
  // The five texts are a version given as a string, an empty file, a second document after the
  // first, a repeated key, and missing required members.
  for (const auto& text : damaged) {
    dir.write("share/sent.json", text);
    EXPECT_EQ(read_sent(share).value(), std::nullopt) << text;
  }
  // Exactly five warnings: one for each damaged text, and none from the readable files before
  // them.
  EXPECT_EQ(log.count("ignoring " + (share / "sent.json").string() + ": "), damaged.size());

  // A folder where the file should be is an I/O error, not a damaged record.
  std::filesystem::create_directories(dir / "other/received.json");
  // Shown on the received record, whose reading goes through the same helper as the sent one.
  EXPECT_FALSE(read_received(dir / "other"));
}

TEST(ShareRecordsTest, ReceivedKeepsAnAbsentServerOut) {
  varu::testing::TempDir dir;
  const auto share = dir / "share";
  Received r{"Ab3dE5g7", 2, std::nullopt, "2026-12-27T10:00:00Z"};
  ASSERT_TRUE(write_received(share, r));
  // Without a server the key is gone altogether, where the options of a sent record would hold a
  // null.
  EXPECT_EQ(varu::testing::TempDir::read(share / "received.json"),
            "{\n  \"code\": \"Ab3dE5g7\",\n  \"version\": 2,\n  \"at\": \"2026-12-27T10:00:00Z\"\n}\n");
  EXPECT_EQ(read_received(share).value(), r);
  // A server with an address but no name must come back without one, not with an empty string.
  r.server = SpecServer{"play.example.org", std::nullopt};
  ASSERT_TRUE(write_received(share, r));
  EXPECT_EQ(read_received(share).value(), r);
}

// The share records' files and the public view, held to the committed bytes
// and read back: a sent record with every option and one without any, and
// a received record with a named server.
TEST(ShareRecordsTest, RecordsWriteTheCommittedBytes) {
  varu::testing::TempDir dir;
  const auto share = dir / "share";
  // Names the sample in the failure message, since one test compares several of them.
  const auto held = [](const std::string& name, const std::string& text) {
    const std::string file = "src/content/share/testdata/" + name;
    EXPECT_EQ(core::json::testing::committed_sample(file, text), text) << file;
  };
  Sent bare = sent();
  bare.options = {};
  // Both records are written to the same "sent.json", the bare one over the full one, so the read
  // back also shows that nothing of the earlier record remains.
  for (const auto& [name, record] : {std::pair{"sent.json", sent()}, std::pair{"sent_bare.json", bare}}) {
    ASSERT_TRUE(write_sent(share, record));
    held(name, varu::testing::TempDir::read(share / "sent.json"));
    EXPECT_EQ(read_sent(share).value(), record) << name;
  }
  // The view has no file of its own; it is dumped here with the indent and final line break the
  // record files have.
  held("sent_view.json", write_sent_record(sent()).dump(2) + "\n");
  const Received received{"Ab3dE5g7", 4, SpecServer{"play.example.org:25566", "Lobby"}, "2026-12-27T10:00:00Z"};
  ASSERT_TRUE(write_received(share, received));
  held("received.json", varu::testing::TempDir::read(share / "received.json"));
  EXPECT_EQ(read_received(share).value(), received);
}

}  // namespace
}  // namespace varu::content
