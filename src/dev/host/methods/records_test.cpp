/*
 * Checks the shared answer pieces against their exact output: the command lookup on a prepared
 * PATH, the key order and texts of the records, the settings comparisons, and the run queries on a
 * bench server without runs. Records are sorted by hand where the test wants the order of a
 * finished answer, since the builders keep their own. Only the command lookup touches state of the
 * whole process, the working folder, and it puts that back at its end.
 */
#include "dev/host/methods/records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "core/json/document.h"
#include "core/json/writer.h"
#include "dev/manager/server_bench_test_support.h"
#include "online/local_http/gate.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

TEST(CliCommandText, FindsVaruOnPathSkippingEmptyEntries) {
  testing::TempDir dir;
  const auto on_path = dir / "bin";
  dir.write("bin/varu", "#!/bin/sh\n");
  dir.write("cwd/varu", "#!/bin/sh\n");  // what an empty entry would name
  const std::filesystem::path installed = "/opt/varu/bin/varu";
  // The working folder belongs to the whole process, so it is kept for the end of the test. Moving
  // into cwd, which has a varu of its own, gives the second row its point: an empty entry taken as
  // the current folder would answer "varu" instead of the installed path.
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir / "cwd");
  struct Case {
    std::optional<std::string> path;
    std::optional<std::filesystem::path> installed;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/nonexistent:" + on_path.string(), installed, "varu"},
      {"::" + (dir / "none").string() + ":", installed, installed.string()},
      {"", std::nullopt, "varu"},
      {std::nullopt, installed, installed.string()},
      {(dir / "bin" / "varu").string(), std::nullopt, "varu"},  // a file is no folder
  };
  for (const auto& c : cases)
    EXPECT_EQ(cli_command_text(c.path, c.installed), c.expected) << c.path.value_or("(unset)");
  // Leaves cwd while dir still exists, since dir ends with this scope.
  std::filesystem::current_path(old_cwd);
}

TEST(AnswerRecords, ServerOutcomesListTheirKeysInByteOrder) {
  ServerInfo info;
  info.id = "lobby";
  info.name = "Lobby";
  // One success and one failure side by side: the failed server must neither fail the list nor
  // lose its place in it.
  auto list = server_outcomes(
      {{"lobby", info},
       {"proxy", core::fail(core::CoreError::area("dev_port_in_use", "Another program uses this server's port.", {},
                                                  "port 25565"))}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["ok"], true);
  EXPECT_EQ(list[0]["server"]["id"], "lobby");
  EXPECT_FALSE(list[0].contains("error"));
  // The error is a CommandError record in its own order; in an answer, the
  // host's frame sorts it.
  core::json::sort_keys(list);
  // The second entry has no server key at all, rather than a null one.
  EXPECT_EQ(list[1].dump(),
            R"({"error":{"code":"dev_port_in_use","detail":"port 25565","message":"Another program uses this )"
            R"(server's port."},"ok":false,"serverId":"proxy"})");

  ExceptionGroup g;
  g.key = "k";
  g.title = "NPE";
  g.exception = "java.lang.NullPointerException";
  g.frame = "a.b";
  g.count = 2;
  // In an answer, the host's frame sorts the record's keys.
  auto value = write_exception_group(g);
  core::json::sort_keys(value);
  const std::string answer = value.dump();
  EXPECT_LT(answer.find("\"count\""), answer.find("\"exception\""));
  // firstSeq is never set above and must be written all the same: for an absent key find gives
  // npos, which is less than nothing, so the check would fail.
  EXPECT_LT(answer.find("\"firstSeq\""), answer.find("\"frame\""));
}

TEST(AnswerRecords, TextThatIsNotUtf8BecomesReplacementCharacters) {
  // The byte ff can't occur in UTF-8, and the JSON library's dump throws on such text by default.
  // The response must carry U+FFFD, the bytes EF BF BD, in its place and keep the rest of the
  // path.
  nlohmann::ordered_json record{{"root", "/home/a\xff/ws"}, {"id", "ws"}};
  core::json::sort_keys(record);
  EXPECT_EQ(online::local_http::json_response(record).body, "{\"id\":\"ws\",\"root\":\"/home/a\xEF\xBF\xBD/ws\"}");
}

TEST(AnswerRecords, SettingsComparisons) {
  DevSettings a, b;
  EXPECT_FALSE(mcp_settings_changed(a, b));
  b.mcp_port = 9000;
  EXPECT_TRUE(mcp_settings_changed(a, b));
  // Starts again from a, so that each comparison differs in exactly one setting.
  b = a;
  b.mcp_token = "0123456789abcdef";
  EXPECT_TRUE(mcp_settings_changed(a, b));
  b = a;
  // A change outside the two MCP settings must not count as one.
  b.port_base = 1;
  EXPECT_FALSE(mcp_settings_changed(a, b));
  EXPECT_FALSE(string_lists_differ({"a", "b"}, {"a", "b"}));
  EXPECT_TRUE(string_lists_differ({"a", "b"}, {"b", "a"}));
  EXPECT_TRUE(string_lists_differ({"a"}, {"a", "b"}));
}

TEST(AnswerRecords, RunsAndExceptionsOfAServerThatNeverRan) {
  Bench bench;
  auto runs = server_runs_list(*bench.manager, "paper");
  ASSERT_TRUE(runs) << runs.error().to_string();
  EXPECT_TRUE(runs->empty());
  // Without a selector the current run is meant, with "all" the whole history; having no runs,
  // both must answer an empty list and not an error.
  for (const std::optional<std::string>& run : {std::optional<std::string>(), std::optional<std::string>("all")}) {
    auto groups = server_exceptions(*bench.manager, "paper", run, 0);
    ASSERT_TRUE(groups) << groups.error().to_string();
    EXPECT_TRUE(groups->empty());
  }
  // The server still has no runs here, so this also shows that the selector is judged before the
  // runs are.
  auto bad = server_exceptions(*bench.manager, "paper", "sideways", 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(core::error_code(bad.error()), "invalid_input");
  EXPECT_EQ(core::error_code(server_runs_list(*bench.manager, "nope").error()), "dev_unknown_server");
}

TEST(AnswerRecords, ADeploysResultAndItsSummary) {
  // The outcome isn't set and comes out as "copied", its default; the jar isn't set either, and
  // its key is left out.
  DeployResult copied{.server_id = "lobby", .project_id = "plugin", .trigger = "manual", .ms = 12,
                      .at = "2026-12-28T10:00:00Z"};
  EXPECT_EQ(deploy_result_json(copied).dump(),
            R"({"serverId":"lobby","projectId":"plugin","outcome":"copied","trigger":"manual","problems":[],)"
            R"("exceptions":[],"ms":12,"at":"2026-12-28T10:00:00Z"})");
  copied.jar = "plugin.jar";
  copied.outcome = DeployOutcome::RestartNeeded;
  copied.problems = {"a", "b"};
  copied.exceptions = {ExceptionGroup{.key = "k"}};
  const auto with_jar = deploy_result_json(copied);
  EXPECT_EQ(with_jar["jar"], "plugin.jar");
  EXPECT_EQ(with_jar["outcome"], "restart_needed");
  // The summary's problems are a count over both lists: two problem texts and one exception group
  // make 3.
  EXPECT_EQ(deploy_summary(copied), (DeploySummary{.at = "2026-12-28T10:00:00Z", .outcome = DeployOutcome::RestartNeeded,
                                                   .jar = "plugin.jar", .problems = 3, .ms = 12}));
}

}  // namespace
}  // namespace varu::dev
