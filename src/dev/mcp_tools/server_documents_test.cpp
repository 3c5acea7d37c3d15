/*
 * Checks the text of the document writers, the printer for values a tool builds itself, and the
 * reading of kind words. Short documents are compared as literal text, indentation included;
 * longer ones are parsed and dumped on one line, which drops the whitespace but keeps the member
 * order. The records are filled in by hand, so no manager or server is needed.
 */
#include "dev/mcp_tools/server_documents.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/json/document.h"

namespace varu::dev {
namespace {

using nlohmann::ordered_json;

TEST(ServerDocuments, WritersKeepTheirOrderAndLeaveAbsentMembersOut) {
  EXPECT_EQ(write_stop_result({.server_id = "lobby", .already_stopped = true, .stop_ms = 0, .via = ""}),
            "{\n  \"serverId\": \"lobby\",\n  \"alreadyStopped\": true,\n  \"stopMs\": 0,\n  \"via\": \"\"\n}");

  // "b" stays before "a": the writer prints the servers as given and doesn't sort them.
  EXPECT_EQ(write_resume_list({.servers = {"b", "a"}, .running = {}, .reboot = true}),
            "{\n  \"servers\": [\n    \"b\",\n    \"a\"\n  ],\n  \"running\": [],\n  \"reboot\": true\n}");
  EXPECT_EQ(write_resume_list({.saved_at = "2026-01-01T00:00:00Z"}),
            "{\n  \"servers\": [],\n  \"running\": [],\n  \"reboot\": false,\n  \"savedAt\": \"2026-01-01T00:00:00Z\"\n}");

  EXPECT_EQ(write_snapshot_list({}), "[]");
  const Snapshot snap{.name = "before", .created_at = "2026-01-01T00:00:00Z", .size_bytes = 12, .worlds = {"world"}};
  // The 25 characters end with the last letter of the name, so this covers the nesting and the
  // first member without repeating the whole record.
  EXPECT_EQ(write_snapshot_list({snap}).substr(0, 25), "[\n  {\n    \"name\": \"before");
  EXPECT_EQ(ordered_json::parse(write_restore_result({.snapshot = snap, .restarted = false, .ms = 7})).dump(),
            R"({"snapshot":{"name":"before","createdAt":"2026-01-01T00:00:00Z","sizeBytes":12,"worlds":["world"],)"
            R"("pluginData":false,"whileRunning":false},"restarted":false,"ms":7})");
  EXPECT_EQ(ordered_json::parse(write_snapshot_result(snap)).begin().key(), "name");

  // A listing has entries and no content; a read has content and its size;
  // both say whether they were cut.
  const FilesResult listing{.path = "", .entries = std::vector<FileEntry>{{.name = "world", .dir = true, .size = 4096, .modified = 5}}};
  EXPECT_EQ(ordered_json::parse(write_files_result(listing)).dump(),
            R"({"path":"","entries":[{"name":"world","dir":true,"size":4096,"modified":5}],"truncated":false})");
  const FilesResult read{.path = "a.txt", .content = "hi", .size = 10, .truncated = true};
  EXPECT_EQ(ordered_json::parse(write_files_result(read)).dump(),
            R"({"path":"a.txt","content":"hi","size":10,"truncated":true})");
  EXPECT_EQ(write_share_list({}), "[]");
}

// Unlike the writers above, `pretty_json_text` sorts members, in nested objects too: `z` goes in
// before `a` and comes out after it.
TEST(ServerDocuments, ValuesBuiltByAnArmComeOutInByteOrder) {
  ordered_json built = ordered_json::object();
  built["server"] = "lobby";
  built["ok"] = true;
  built["state"] = {{"z", 1}, {"a", 2.5}};
  EXPECT_EQ(pretty_json_text(built),
            "{\n  \"ok\": true,\n  \"server\": \"lobby\",\n  \"state\": {\n    \"a\": 2.5,\n    \"z\": 1\n  }\n}");
  EXPECT_EQ(pretty_json_text(ordered_json::object()), "{}");
  // JSON has no NaN, so the value is printed as null and its key stays.
  EXPECT_EQ(pretty_json_text(ordered_json{{"x", std::nan("")}, {"y", 0.1}}), "{\n  \"x\": null,\n  \"y\": 0.1\n}");
}

TEST(ServerDocuments, KindWords) {
  struct Case {
    std::string word;
    std::optional<ServerKind> kind;
  };
  const Case cases[] = {{" Velocity ", ServerKind::Velocity}, {"PAPER", ServerKind::Paper}, {"fabric", ServerKind::Fabric},
                        {"vanilla", ServerKind::Vanilla},     {"paper-mc", std::nullopt},   {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_server_kind(c.word), c.kind) << c.word;

}

}  // namespace
}  // namespace varu::dev
