/*
 * Checks which folder holds a server's files, how the `mcp:` section is read and which source a
 * Steward endpoint comes from. The line and text readers get literal strings, while the token and
 * endpoint readers get temporary folders holding just the plugin files a case needs. An expected
 * none is an ordinary result, not an error.
 */
#include "dev/process/server_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(ServerFilesDir, ByLocation) {
  ServerConfig c;
  c.id = "lobby";
  // A config whose location is left at its default counts as managed, so the path is built from
  // the id.
  EXPECT_EQ(server_files_dir(c, "/dev-home/servers"), fs::path("/dev-home/servers/lobby/server"));
  c.location = FolderLocation{"/srv/mc"};
  EXPECT_EQ(server_files_dir(c, "/dev-home/servers"), fs::path("/srv/mc"));
  c.location = ExternalLocation{"example.org"};
  EXPECT_EQ(server_files_dir(c, "/dev-home/servers"), std::nullopt);
}

TEST(McpSection, GeneralReaderAndTokenReader) {
  EXPECT_EQ(next_mcp_section_value("port", "  port: 25800 # the note").value, "25800");
  EXPECT_EQ(next_mcp_section_value("port", "  port: 25800 # the note").kind, McpSectionLine::Kind::Value);
  EXPECT_EQ(next_mcp_section_value("port", "# comment").kind, McpSectionLine::Kind::Pass);
  EXPECT_EQ(next_mcp_section_value("port", "other: 1").kind, McpSectionLine::Kind::End);
  // "portal" begins with "port", but the colon must follow the key directly, so the line passes
  // without a value.
  EXPECT_EQ(next_mcp_section_value("port", "  portal: 1").kind, McpSectionLine::Kind::Pass);
  // The comment in the first column leaves the section open for this reader, and the `port: 1`
  // under `other:` lies past its end.
  EXPECT_EQ(mcp_section_value("a: 1\nmcp:\n  enabled: true\n# note\n  port: '25800'\nother:\n  port: 1\n", "port"), "25800");
  EXPECT_EQ(mcp_section_value("mcp:\n  enabled: true\nother:\n  port: 1\n", "port"), std::nullopt);
  EXPECT_EQ(mcp_section_value("  mcp:\n  port: 1\n", "port"), std::nullopt);

  struct Case {
    const char* name;
    const char* config;  // nullptr: no config.yml
    const char* token_file;
    std::optional<std::string> token;
  };
  // The token reader differs from the general one: it keeps " # note" in the value, and a comment
  // in the first column ends the section. Rows expecting "file-token" show the fallback to the
  // second file, which an empty quoted token also triggers.
  const Case cases[] = {
      {"indented entry in double quotes", "mcp:\n  enabled: true\n  token: \"abc123\"\n", nullptr, "abc123"},
      {"a trailing comment stays", "mcp:\n  token: abc # note\n", nullptr, "abc # note"},
      {"outside the section", "token: abc\nmcp:\n  port: 1\n", "file-token\n", "file-token"},
      {"indented header", "  mcp:\n  token: abc\n", "file-token", "file-token"},
      {"a top-level key ends the section", "mcp:\n  port: 1\nother: x\n  token: abc\n", "file-token", "file-token"},
      {"empty quotes", "mcp:\n  token: \"\"\n", "  file-token  ", "file-token"},
      {"a comment in the first column ends it", "mcp:\n# note\n  token: abc\n", "file-token", "file-token"},
      {"blank lines belong to it", "mcp:\r\n\r\n   \r\n  token: 'x1'\r\n", nullptr, "x1"},
      {"a blank token file", nullptr, " \n\t", std::nullopt},
      {"nothing at all", nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.config) dir.write("plugins/Steward/config.yml", c.config);
    if (c.token_file) dir.write("plugins/Steward/mcp-token.txt", c.token_file);
    EXPECT_EQ(steward_plugin_token(dir.path()), c.token);
  }
}

TEST(StewardEndpointFile, LivePluginThenTheConfiguredPort) {
  // The test's own pid surely belongs to a running process, so the endpoint file counts as live.
  const std::string self = std::to_string(::getpid());
  TempDir live;
  live.write("plugins/Steward/mcp.json",
             R"({"url": "http://127.0.0.1:9/mcp", "token": "t1", "pid": )" + self +
                 R"(, "version": "1.2", "started_at": 1700000000, "extra": [1]})");
  auto e = read_steward_endpoint(live.path(), false, std::nullopt);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (StewardEndpoint{"http://127.0.0.1:9/mcp", "t1", "1.2", "1700000000",
                                 static_cast<std::uint32_t>(::getpid()), "mcp.json"}));

  // Without a url the address is built from the port on the loopback host; a missing pid doesn't
  // rule the file out, and `startedAt` is read like `started_at`.
  TempDir by_port;
  by_port.write("plugins/Steward/mcp.json", R"({"port": 25801, "token": "t2", "startedAt": "2026-01-01"})");
  auto p = read_steward_endpoint(by_port.path(), false, std::nullopt);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->url, "http://127.0.0.1:25801/mcp");
  EXPECT_EQ(p->started_at, "2026-01-01");

  TempDir stale;
  // Pid 0 counts as not running, so the file is passed over although its url and token are well
  // formed.
  stale.write("plugins/Steward/mcp.json", R"({"url": "http://127.0.0.1:9/mcp", "token": "t1", "pid": 0})");
  stale.write("plugins/Steward/config.yml", "mcp:\n  token: \"from-config\"\n");
  EXPECT_FALSE(read_steward_endpoint(stale.path(), false, std::nullopt));
  EXPECT_FALSE(read_steward_endpoint(stale.path(), true, std::nullopt));  // no Steward port configured
  auto fallback = read_steward_endpoint(stale.path(), true, ConfiguredSteward{25802, std::nullopt});
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, (StewardEndpoint{"http://127.0.0.1:25802/mcp", "from-config", std::nullopt, std::nullopt,
                                        std::nullopt, "config"}));
  auto configured = read_steward_endpoint(stale.path(), true, ConfiguredSteward{25802, std::string()});
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->token, "");  // a configured token is used even when empty

  // Refused in turn for an empty token, a repeated key, neither url nor port, text that isn't
  // JSON, and a port above 65535.
  for (const char* bad : {R"({"url": "u", "token": ""})", R"({"url": "u", "url": "v", "token": "t"})",
                          R"({"token": "t"})", "not json", R"({"port": 70000, "token": "t"})"}) {
    SCOPED_TRACE(bad);
    TempDir dir;
    dir.write("plugins/Steward/mcp.json", bad);
    EXPECT_FALSE(read_steward_endpoint(dir.path(), true, std::nullopt));
  }
  // A configured port alone isn't enough when no token is found anywhere.
  TempDir none;
  EXPECT_FALSE(read_steward_endpoint(none.path(), true, ConfiguredSteward{25803, std::nullopt}));
}

}  // namespace
}  // namespace varu::dev
