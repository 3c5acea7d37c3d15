/*
 * Builds small server folders in temporary directories and checks what the workspace sources read
 * back from them. Most tests take one path: `port_sources` turns a manifest into an ordered list
 * of sources, and `probe_server_folder` walks that list over a folder to fill in its facts.
 * `folder_ports_error` takes the same list but reports the bad values that the probe counts as
 * absent. The remaining tests cover version folders, parameter values and the scan that joins
 * these results for a workspace. Tests share no state, since they make their own `TempDir`.
 */
#include "dev/workspace/workspace_sources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/command_error.h"
#include "dev/manifest/manifest_reader.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(WorkspaceSources, PropertiesAndVelocity) {
  TempDir dir;
  // Read as the server reads them: the last server-port counts, leading
  // blanks go; "TRUE" enables RCON, on its default port.
  dir.write("a/server.properties", "server-port=1\nenable-rcon=TRUE\nserver-port= +25570\n");
  // RCON with trailing spaces on "true" is off; velocity's bind doesn't replace the port.
  dir.write("b/server.properties", "server-port=25571\nenable-rcon=true  \nrcon.port=65536\nrcon.password=\n");
  dir.write("b/velocity.toml", "bind = \"0.0.0.0:30000\"\n");
  // A proxy: bind of an IPv6 address, with a comment after it.
  dir.write("c/velocity.toml", "# top\nmotd = \"x\"\nbind = \"[::]:25577\" # all addresses\n");
  // bind after a section header: not read.
  dir.write("d/velocity.toml", "[servers]\nbind = \"0.0.0.0:25577\"\n");
  // Values that aren't ports count as absent here (a trailing blank, 0).
  dir.write("e/server.properties", "server-port=25572 \nenable-rcon=true\nrcon.port=0\n");
  // A single-quoted TOML string has to work as well as a double-quoted one.
  dir.write("f/velocity.toml", "bind = '127.0.0.1:25578'\n");
  // The default-constructed manifest lists no ports, so this gives the default sources that the
  // folders below are probed through.
  const auto sources = port_sources(WorkspaceManifest{});
  ASSERT_EQ(sources.size(), 3u);

  auto a = probe_server_folder(dir / "a", sources);
  EXPECT_EQ(a.game_port, 25570);
  // The file has no rcon.port and no rcon.password line: the port gets its default, while the
  // password stays absent instead of becoming empty text.
  EXPECT_EQ(a.rcon, (RconFacts{.port = 25575, .password = std::nullopt}));
  auto b = probe_server_folder(dir / "b", sources);
  EXPECT_EQ(b.game_port, 25571);
  // With RCON off there are no RCON facts, even though the file also has rcon.port and
  // rcon.password lines.
  EXPECT_FALSE(b.rcon);
  // The address `[::]` holds colons itself, so a split at the first colon would not give 25577.
  EXPECT_EQ(probe_server_folder(dir / "c", sources).game_port, 25577);
  EXPECT_EQ(probe_server_folder(dir / "d", sources).game_port, std::nullopt);
  auto e = probe_server_folder(dir / "e", sources);
  EXPECT_EQ(e.game_port, std::nullopt);
  // The two bad values of e end differently: rcon.port=0 falls back to 25575, while the game port
  // has no default and stays absent.
  EXPECT_EQ(e.rcon, (RconFacts{.port = 25575, .password = std::nullopt}));
  EXPECT_EQ(probe_server_folder(dir / "f", sources).game_port, 25578);

  // The start refuses what the probe counted as absent, naming the file and the key.
  for (const char* folder : {"a", "b", "c", "d", "f"}) EXPECT_TRUE(folder_ports_error(dir / folder, sources)) << folder;
  // b passed above although its rcon.port is 65536: RCON is off there, so that port isn't wanted.
  // e holds two bad ports, and the refusal opens with server-port.
  const auto refused = folder_ports_error(dir / "e", sources);
  ASSERT_FALSE(refused);
  // Position 0 pins how the message starts and leaves its ending open. The quotes around the value
  // make the trailing blank visible.
  EXPECT_EQ(core::error_user_message(refused.error()).find("server.properties sets server-port to \"25572 \""), 0u)
      << refused.error().to_string();

  // A manifest's own sources replace the defaults.
  WorkspaceManifest m;
  m.ports = {VelocityTomlSource{"velocity.toml"}};
  // b holds both files: the defaults gave 25571 from server.properties, and with velocity.toml as
  // the only source the port is 30000.
  EXPECT_EQ(probe_server_folder(dir / "b", port_sources(m)).game_port, 30000);
  // A source path leading out of the folder reads nothing.
  m.ports = {ServerPropertiesSource{"../a/server.properties"}};
  // The file a/server.properties exists and gives 25570 when read directly, so an absent port here
  // means the path was refused, not that nothing was there.
  EXPECT_EQ(probe_server_folder(dir / "b", port_sources(m)).game_port, std::nullopt);
}

// The jar decides whether there are Steward facts at all. After that a live mcp.json wins over
// config.yml, and the default port and the token file fill what is still open. The cfg folder is
// built up step by step, so its checks depend on their order.
TEST(WorkspaceSources, Steward) {
  TempDir dir;
  const auto sources = port_sources(WorkspaceManifest{});
  // No jar: nothing, even with a config file.
  dir.write("none/plugins/Steward/config.yml", "mcp:\n  port: 26000\n");
  EXPECT_FALSE(probe_server_folder(dir / "none", sources).steward);
  // A jar, no config.yml but the folder: port 25599, token from the token file.
  dir.write("jar/plugins/steward-1.2.jar", "x");
  dir.write("jar/plugins/Steward/mcp-token.txt", "  tok \n");
  // The token is trimmed: "  tok " with its line end becomes "tok".
  EXPECT_EQ(probe_server_folder(dir / "jar", sources).steward, (StewardFacts{.port = 25599, .token = "tok"}));
  // The config's port with a trailing comment, a quoted token.
  dir.write("cfg/plugins/steward.jar", "x");
  dir.write("cfg/plugins/Steward/config.yml", "other: 1\nmcp:\n  port: 26001 # the port\n  token: 'abc'\n");
  EXPECT_EQ(probe_server_folder(dir / "cfg", sources).steward, (StewardFacts{.port = 26001, .token = "abc"}));
  // A stale mcp.json (its pid is gone) is ignored: the jar rule applies.
  dir.write("cfg/plugins/Steward/mcp.json", R"({"url":"http://127.0.0.1:27000/mcp","token":"live","pid":999999999})");
  // Linux gives out no process id as high as 999999999, so this pid can't belong to a running
  // process. Port 27000 must not show up.
  EXPECT_EQ(probe_server_folder(dir / "cfg", sources).steward, (StewardFacts{.port = 26001, .token = "abc"}));
  // A live one gives its port and token; `port` alone makes the URL.
  dir.write("cfg/plugins/Steward/mcp.json",
            R"({"port":27001,"token":"live","pid":)" + std::to_string(::getpid()) + "}");
  // The test's own pid is certain to be alive during the probe. The values 27001 and "live"
  // replace 26001 and "abc", which are still in config.yml.
  EXPECT_EQ(probe_server_folder(dir / "cfg", sources).steward, (StewardFacts{.port = 27001, .token = "live"}));
  // Glob characters in the folder's name are literal.
  dir.write("we[i]rd*/plugins/steward.jar", "x");
  fs::create_directories(dir / "we[i]rd*" / "plugins" / "Steward");
  // Used as a pattern, `we[i]rd*` would match names such as "weird" but not this folder, so the
  // jar would be missed. The Steward folder is empty, which leaves the default port and no token.
  EXPECT_EQ(probe_server_folder(dir / "we[i]rd*", sources).steward, (StewardFacts{.port = 25599}));
}

// A manifest's `ports` text read as the manifest reader reads it, then one
// server folder probed through those sources.
TEST(WorkspaceSources, TheManifestsPortsDecideWhatTheProbeReads) {
  // A file to write before the probe; the path is relative to the server folder.
  struct File {
    const char* path;
    const char* text;
  };
  // One row of the table: the manifest's ports line, the folder's files, and the facts expected.
  // `std::nullopt` demands that the fact is absent; it doesn't mean "not checked".
  struct Case {
    const char* name;
    const char* ports;  // the manifest's `ports` line, none when empty
    std::vector<File> files;
    std::optional<std::uint16_t> game;
    std::optional<RconFacts> rcon;
    std::optional<StewardFacts> steward;
  };
  const File props{"server.properties", "server-port=25570\nenable-rcon=true\nrcon.password=pw\n"};
  const File velocity{"velocity.toml", "bind = \"0.0.0.0:25577\"\n"};
  // Only the jar's name and place count, so one byte of content will do.
  const File jar{"plugins/steward-1.0.jar", "x"};
  const RconFacts rcon{.port = 25575, .password = "pw"};
  // The order of sources matters fact by fact. With velocity_toml first, the game port is 25577,
  // yet RCON still comes from server.properties because velocity.toml gives none. A source whose
  // value is no port is passed over: 70000 is above 65535, so the bind's 25577 is taken. A
  // manifest with one source drops the defaults, so the row with config/server.properties ignores
  // both the root file and the jar.
  const Case cases[] = {
      {"no key", "", {props, velocity}, 25570, rcon, std::nullopt},
      {"empty list", "ports: []", {props, velocity}, 25570, rcon, std::nullopt},
      {"null", "ports: ~", {props, velocity}, 25570, rcon, std::nullopt},
      {"velocity first on a proxy", "ports: [velocity_toml, server_properties]", {props, velocity}, 25577, rcon,
       std::nullopt},
      {"own properties file only",
       "ports: [{type: server_properties, file: config/server.properties}]",
       {{"config/server.properties", "server-port=25590\n"}, props, jar, {"plugins/Steward/mcp-token.txt", "t"}},
       25590,
       std::nullopt,
       std::nullopt},
      {"empty port", "", {{"server.properties", "server-port=\n"}}, std::nullopt, std::nullopt, std::nullopt},
      {"negative port", "", {{"server.properties", "server-port=-1\n"}}, std::nullopt, std::nullopt, std::nullopt},
      {"port past 65535", "", {{"server.properties", "server-port=70000\n"}}, std::nullopt, std::nullopt,
       std::nullopt},
      {"lone plus", "", {{"server.properties", "server-port=+\n"}}, std::nullopt, std::nullopt, std::nullopt},
      {"plus and leading blanks", "", {{"server.properties", "server-port=  +25566\n"}}, 25566, std::nullopt,
       std::nullopt},
      {"a trailing blank isn't a port", "", {{"server.properties", "server-port=25566 \n"}}, std::nullopt,
       std::nullopt, std::nullopt},
      {"no port from properties, velocity next",
       "",
       {{"server.properties", "server-port=70000\n"}, velocity},
       25577,
       std::nullopt,
       std::nullopt},
      {"TRUE is enabled", "", {{"server.properties", "enable-rcon=TRUE\nrcon.port=1\n"}}, std::nullopt,
       RconFacts{.port = 1}, std::nullopt},
      {"true without a port", "", {{"server.properties", "enable-rcon=true\n"}}, std::nullopt,
       RconFacts{.port = 25575}, std::nullopt},
      {"bind inside a section", "", {{"velocity.toml", "[servers]\nbind = \"0.0.0.0:25577\"\n"}}, std::nullopt,
       std::nullopt, std::nullopt},
      {"quoted top-level bind", "ports: [velocity_toml]", {velocity}, 25577, std::nullopt, std::nullopt},
      {"config without a jar", "", {{"plugins/Steward/config.yml", "mcp:\n  port: 26000\n"}}, std::nullopt,
       std::nullopt, std::nullopt},
      {"no port setting", "", {jar, {"plugins/Steward/config.yml", "mcp:\n  token: abc\n"}}, std::nullopt,
       std::nullopt, StewardFacts{.port = 25599, .token = "abc"}},
      {"empty token falls back to the file",
       "",
       {jar, {"plugins/Steward/config.yml", "mcp:\n  port: 26002\n  token: \"\"\n"},
        {"plugins/Steward/mcp-token.txt", " from-file \n"}},
       std::nullopt,
       std::nullopt,
       StewardFacts{.port = 26002, .token = "from-file"}},
      {"own jar glob and token file",
       "ports: [{type: steward, jar: 'lib/*.jar', token_file: secret.txt}]",
       {{"lib/any.jar", "x"}, {"secret.txt", "s"}, {"plugins/Steward/config.yml", "mcp:\n  port: 26003\n"}},
       std::nullopt,
       std::nullopt,
       StewardFacts{.port = 26003, .token = "s"}},
  };
  for (const Case& c : cases) {
    // A fresh directory for each row keeps one row's files from giving facts to the next.
    TempDir dir;
    for (const File& f : c.files) dir.write(std::string("server/") + f.path, f.text);
    // An empty ports text leaves just a blank line, so the manifest has no `ports` key at all.
    auto value = read_yaml_value(std::string("version: 1\n") + c.ports + "\n", "varu-dev.yml");
    // Both asserts guard the dereference that follows, and a failure ends the whole test, not only
    // this row.
    ASSERT_TRUE(value) << c.name;
    auto manifest = read_workspace_manifest(*value);
    ASSERT_TRUE(manifest) << c.name << ": " << manifest.error();
    const ServerFacts facts = probe_server_folder(dir / "server", port_sources(*manifest));
    EXPECT_EQ(facts.game_port, c.game) << c.name;
    EXPECT_EQ(facts.rcon, c.rcon) << c.name;
    EXPECT_EQ(facts.steward, c.steward) << c.name;
  }
}

TEST(WorkspaceSources, VersionFolders) {
  TempDir dir;
  // A name needs at least two numbers joined by single dots: "1" has one piece, "2..1" an empty
  // one, and "1.21-pre1" and "cache" hold other text.
  for (const char* name : {"1.21.4", "1.9", "1.21", "cache", "1", "1.21-pre1", "2..1"}) {
    fs::create_directories(dir / "versions" / name);
  }
  // The name is version-like, so only its being a file keeps it out.
  dir.write("versions/1.8", "a file, not a folder");
  // Pieces compare as numbers: 9 is less than 21, so 1.9 comes before 1.21, where text order would
  // reverse them. The shorter 1.21 precedes 1.21.4.
  EXPECT_EQ(version_folders(dir / "versions"), (std::vector<std::string>{"1.9", "1.21", "1.21.4"}));
  // Versions come from the `versions` sub-folder and need no source: the list passed here is
  // empty.
  EXPECT_EQ(probe_server_folder(dir.path(), {}).versions, (std::vector<std::string>{"1.9", "1.21", "1.21.4"}));
  EXPECT_TRUE(version_folders(dir / "missing").empty());
}

TEST(WorkspaceSources, ParamValues) {
  TempDir dir;
  // The root's name holds brackets: read as part of a glob, `ws[1]` would match "ws1" and miss
  // this folder.
  dir.write("ws[1]/servers/lobby/server.properties", "");
  dir.write("ws[1]/servers/game/server.properties", "");
  dir.write("ws[1]/servers/game/other.properties", "");
  fs::create_directories(dir / "ws[1]" / "maps" / "alpha");
  LoadedWorkspace m{.folder = dir / "ws[1]"};
  // A matched file gives the name of the folder it is in, a matched folder its own name. "game"
  // turns up three times, from two files and the declared values, but is listed once. The unclosed
  // "[bad" adds nothing and doesn't spoil the other globs.
  m.manifest.params["server"] =
      ParamSpec{.values = {"zeta", "game"}, .values_from_globs = {"./servers/*/*.properties", "maps/*", "[bad"}};
  m.manifest.params["cmd"] = ParamSpec{.values_from_command = std::vector<std::string>{"ls"}};
  EXPECT_EQ(param_values(m, "server"), (std::vector<std::string>{"alpha", "game", "lobby", "zeta"}));
  // The command isn't run here: a parameter with only a command has no values at this point.
  EXPECT_TRUE(param_values(m, "cmd").empty());
  EXPECT_TRUE(param_values(m, "nope").empty());
}

TEST(WorkspaceSources, ScanAndBuiltinLoader) {
  TempDir dir;
  dir.write("ws/lobby/server.properties", "server-port=25590\n");
  const fs::path home = dir / "dev";
  // The stored record says game port 1 and folder /x, unlike the workspace's own files, so the
  // checks can tell which of the two a fact came from.
  dir.write("dev/workspaces/w/servers/lobby/server.json",
            R"({"id":"lobby","name":"Lobby","kind":"paper","version":"1.21.4","memoryMb":1024,"ports":{"game":1},)"
            R"("location":{"type":"folder","path":"/x"},"createdAt":"","projects":[{"id":"p","name":"P","path":"/p"}]})");
  dir.write("dev/workspaces/w/servers/game/server.json", "{ broken");
  LoadedWorkspace m{.id = "w", .name = "W", .folder = dir / "ws"};
  m.manifest.params["mode"] = ParamSpec{.values = {"b", "a"}};
  // The folder ws/game is never created, so the second server also shows that a missing folder
  // doesn't stop the scan.
  std::vector<WorkspaceLink> servers{{.server_id = "lobby", .folder = dir / "ws" / "lobby"},
                                     {.server_id = "game", .folder = dir / "ws" / "game"}};
  auto scan = scan_checked_workspace(dir / "ws", m, servers, home);
  ASSERT_TRUE(std::holds_alternative<LoadedWorkspace>(scan.outcome));
  ASSERT_EQ(scan.servers.size(), 2u);
  // The port comes from the server folder's file, not from the 1 in server.json. Results keep the
  // order of the links passed in.
  EXPECT_EQ(scan.servers[0].facts.game_port, 25590);
  ASSERT_TRUE(scan.servers[0].projects);
  EXPECT_EQ(scan.servers[0].projects->at(0).id, "p");
  EXPECT_FALSE(scan.servers[1].projects);  // an invalid file gives none, and no error
  EXPECT_EQ(scan.param_values["mode"], (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace varu::dev
