/*
 * Checks the content tools at two levels. The text and query functions are called directly with
 * hand-made values, while the file tool runs through a ToolContext against a real folder in a
 * temporary directory. Expected texts are compared whole, so headers, error codes and line breaks
 * are all part of what is pinned.
 */
#include "dev/mcp_tools/server_content_tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "dev/manager/registry.h"
#include "dev/manager/server_files_op.h"
#include "dev/manager/server_log.h"
#include "dev/mcp_tools/server_tools_test_support.h"
#include "dev/process/console_command.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using varu::testing::TempDir;

TEST(ServerContentTools, ConsoleAnswerText) {
  EXPECT_EQ(console_outcome_text({.lines = {"a", "b", "c"}, .matched = true, .elapsed_ms = 420, .via = "stdin"}),
            "(3 lines via stdin, 420 ms, matched)\na\nb\nc");
  EXPECT_EQ(console_outcome_text({.timed_out = true, .elapsed_ms = 10000, .via = "rcon"}),
            "(0 lines via rcon, 10000 ms, timed out)\n");
  // One empty line prints the same body as no lines at all; only the count in the header tells
  // them apart.
  EXPECT_EQ(console_outcome_text({.lines = {""}, .elapsed_ms = 3, .via = "steward"}), "(1 lines via steward, 3 ms)\n");
}

TEST(ServerContentTools, LogQueryFromTheArguments) {
  struct Case {
    std::string args;
    std::optional<std::int64_t> tail;
    std::optional<std::string> run;
    bool raw = false;
  };
  // A tail over 2000 is lowered, but -3 isn't an unsigned integer and so counts as absent, not as
  // 0. `run` accepts 2 as "2", refuses -1 and keeps the blanks of " all ". The string "true"
  // doesn't switch `raw` on.
  const Case cases[] = {
      {R"({"tail": 5000})", 2000},
      {R"({"tail": 0})", 0},
      {R"({"tail": 1999, "run": 2})", 1999, "2"},
      {R"({"tail": -3, "run": "previous"})", std::nullopt, "previous"},
      {R"({"run": " all "})", std::nullopt, " all "},
      {R"({"run": -1, "raw": "true"})", std::nullopt, std::nullopt, false},
      {R"({"raw": true})", std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto doc = core::json::Document::parse(c.args);
    ASSERT_TRUE(doc);
    const LogQuery q = read_log_request(ToolArgsOf<bench_params::kServerLogsParams>(doc->root()));
    EXPECT_EQ(q.tail, c.tail) << c.args;
    EXPECT_EQ(q.run, c.run) << c.args;
    EXPECT_EQ(q.raw, c.raw) << c.args;
  }
  // `since` loses its outer blanks, unlike `run` above.
  auto doc = core::json::Document::parse(R"({"since": " start ", "grep": "x", "level": "warn", "mark": "m"})");
  const LogQuery q = read_log_request(ToolArgsOf<bench_params::kServerLogsParams>(doc->root()));
  EXPECT_EQ(q.since, "start");
  EXPECT_EQ(q.grep, "x");
  EXPECT_EQ(q.level, "warn");
  EXPECT_EQ(q.mark, "m");
}

// Registers one server whose folder holds three files and two empty folders. Nothing starts the
// server, so the file tool is shown to work on one that is only registered.
class FilesTool : public ::testing::Test {
 protected:
  FilesTool() {
    manager_ = std::move(*DevManager::open(home_ / "dev", with_workspaces({})));
    manager_->register_server(
        new_registry_entry("s", home_ / "dev" / "servers" / "s", ServerConfig{{.id = "s", .name = "Shop"}}));
    root_ = home_ / "dev" / "servers" / "s" / "server";
    home_.write("dev/servers/s/server/ten.txt", "0123456789");
    home_.write("dev/servers/s/server/a.txt", "a");
    // 2 << 20 is 2097152 bytes, more than either read limit checked below.
    home_.write("dev/servers/s/server/big.bin", std::string(2 << 20, 'x'));
    fs::create_directories(root_ / "world");
    fs::create_directories(root_ / "plugins");
    tools_ = std::make_unique<ToolContext>(*manager_);
  }
  std::string files(const ordered_json& args) const { return tools_->call("dev_server_files", args.dump()); }

  // Members are destroyed in reverse order, so the tools go before the manager they refer to, and
  // the directory goes last.
  TempDir home_;
  std::unique_ptr<DevManager> manager_;
  fs::path root_;
  std::unique_ptr<ToolContext> tools_;
};

TEST_F(FilesTool, Reads) {
  struct Case {
    ordered_json args;
    std::string expected;
  };
  // An offset past the end reads nothing and isn't called truncated. A `max_bytes` of 0 is raised
  // to 1. The text "4" is no number and is ignored, so offset 8 gives the 10 - 8 = 2 bytes that
  // are left.
  const Case cases[] = {
      {{{"action", "read"}, {"path", "ten.txt"}}, "(10 of 10 bytes)\n0123456789"},
      {{{"action", " read "}, {"path", " ./ten.txt "}}, "(10 of 10 bytes)\n0123456789"},
      {{{"action", "read"}, {"path", "ten.txt"}, {"offset", 20}}, "(0 of 10 bytes)\n"},
      {{{"action", "read"}, {"path", "ten.txt"}, {"max_bytes", 0}}, "(1 of 10 bytes, truncated)\n0"},
      {{{"action", "read"}, {"path", "ten.txt"}, {"offset", 8}, {"max_bytes", "4"}}, "(2 of 10 bytes)\n89"},
  };
  for (const auto& c : cases) {
    ordered_json call = c.args;
    call["server"] = "s";
    EXPECT_EQ(files(call), c.expected) << c.args;
  }

  // Without `max_bytes` a read stops at 262144 bytes, which is 256 KiB.
  const std::string first = files({{"server", "s"}, {"action", "read"}, {"path", "big.bin"}});
  EXPECT_TRUE(first.starts_with("(262144 of 2097152 bytes, truncated)\n")) << first.substr(0, 60);
  // The header line, its line break and then exactly the bytes it announced.
  EXPECT_EQ(first.size(), first.find('\n') + 1 + 262144);
  // A larger request is lowered to 1048576 bytes, 1 MiB, and not refused.
  const std::string most = files({{"server", "s"}, {"action", "read"}, {"path", "big.bin"}, {"max_bytes", 5000000}});
  EXPECT_TRUE(most.starts_with("(1048576 of 2097152 bytes, truncated)\n")) << most.substr(0, 60);
}

TEST_F(FilesTool, WritesAndListings) {
  // The Shop folder doesn't exist yet, so the write has to create it.
  EXPECT_EQ(files({{"server", "s"}, {"action", "write"}, {"path", "plugins/Shop/config.yml"}, {"content", "hello"}}),
            "Wrote 5 bytes to plugins/Shop/config.yml.");
  EXPECT_EQ(TempDir::read(root_ / "plugins" / "Shop" / "config.yml"), "hello");
  // Content as it is, blanks kept; a content that isn't text is none.
  EXPECT_EQ(files({{"server", "s"}, {"action", "write"}, {"path", "pad.txt"}, {"content", "  "}}), "Wrote 2 bytes to pad.txt.");
  // Goes over the file that held "hello", so the empty read after it proves that the old text was
  // replaced.
  EXPECT_EQ(files({{"server", "s"}, {"action", "write"}, {"path", "plugins/Shop/config.yml"}, {"content", 5}}),
            "Wrote 0 bytes to plugins/Shop/config.yml.");
  EXPECT_EQ(TempDir::read(root_ / "plugins" / "Shop" / "config.yml"), "");

  // This must come after the writes, since pad.txt is expected in the listing. With no path the
  // server's own folder is listed.
  const auto listing = ordered_json::parse(files({{"server", "s"}, {"action", "list"}}));
  ASSERT_TRUE(listing.is_object());
  EXPECT_EQ(listing.begin().key(), "path");  // the writer's order
  EXPECT_EQ(listing["path"], "");
  EXPECT_EQ(listing["truncated"], false);
  EXPECT_FALSE(listing.contains("content"));
  std::vector<std::string> names;
  for (const auto& e : listing["entries"]) names.push_back(e["name"]);
  // Folders come first and then files, each group by name.
  EXPECT_EQ(names, (std::vector<std::string>{"plugins", "world", "a.txt", "big.bin", "pad.txt", "ten.txt"}));
  EXPECT_EQ(listing["entries"][0].begin().key(), "name");

  // 8'388'609 is one byte more than 8 * 1024 * 1024, the smallest content that is too big. The
  // path with ".." would leave the server's folder and is refused for its form. An unknown action
  // is answered with the accepted ones.
  const ordered_json refusals[][2] = {
      {{{"action", "write"}, {"path", "huge.txt"}, {"content", std::string(8'388'609, 'x')}},
       "invalid_input: The file is too big to write this way (8 MB at most)."},
      {{{"action", "write"}, {"path", "plugins"}, {"content", "x"}}, "invalid_input: That path is a folder."},
      {{{"action", "read"}, {"path", "../server.json"}}, "invalid_input: Unsafe path \"../server.json\"."},
      {{{"action", "delete"}, {"path", "a.txt"}},
       "invalid_input: Invalid arguments: unknown variant `delete`, expected one of `list`, `read`, `write`."},
      {{{"path", "a.txt"}}, "invalid_input: `action` is required."},
  };
  for (const auto& [args, error] : refusals) {
    ordered_json call = args;
    call["server"] = "s";
    // The arguments are cut to 80 characters because one row carries more than eight million.
    EXPECT_EQ(files(call), error.get<std::string>()) << args.dump().substr(0, 80);
  }
  // The refused write must leave nothing behind, not even an empty file.
  EXPECT_FALSE(fs::exists(root_ / "huge.txt"));
  // A folder read and a file listed fail with the system's error.
  EXPECT_TRUE(files({{"server", "s"}, {"action", "read"}, {"path", "world"}}).starts_with("io: "));
  EXPECT_TRUE(files({{"server", "s"}, {"action", "list"}, {"path", "a.txt"}}).starts_with("io: "));
  EXPECT_EQ(files({{"action", "list"}}), "invalid_input: `server` is required.");
}

}  // namespace
}  // namespace varu::dev
