/*
 * Tests adoption from its small text rules up to whole requests. The first test feeds strings to
 * the version, jar name, port and Steward line helpers; the second writes sample folders into a
 * temp directory and scans them; the third adopts folders and remote servers through a bench's
 * manager. In the third test the order counts, as later steps expect the ids and record folders
 * that earlier ones left.
 */
#include "dev/create/adopt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/command_error.h"
#include "dev/manager/registry.h"
#include "dev/records/jar_descriptors.h"
#include "dev/records/props.h"
#include "dev/sources/sources_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

TEST(AdoptRules, VersionsPortsAndStewardLines) {
  // Two parts are the least that passes, and an empty part at either end fails. The input is
  // streamed into the message so that a failing row can be told from its neighbours.
  for (auto [text, want] : {std::pair<std::string_view, bool>{"1.21", true}, {"1.21.4", true}, {"1.21.", false},
                            {"25w14a", false}, {"1", false}, {".1.2", false}})
    EXPECT_EQ(looks_like_version(text), want) << text;
  // The fabric name gives no version: cut at the dashes, its dotted parts begin with "mc",
  // "loader" and "launcher", and the text after the first dot runs on into "-loader". The ".JAR"
  // row holds the rule that the ending is compared with its case.
  const std::pair<std::string_view, std::optional<std::string>> names[] = {
      {"paper-1.21.4-232.jar", "1.21.4"},           {"velocity-3.4.0-SNAPSHOT-500.jar", "3.4.0"},
      {"minecraft_server.1.21.4.jar", "1.21.4"},   {"server.jar", std::nullopt},
      {"fabric-server-mc.1.21.4-loader.0.16.10-launcher.1.0.1.jar", std::nullopt}, {"spigot_1.20.1.jar", "1.20.1"},
      {"paper-1.21.4.JAR", std::nullopt},
  };
  for (const auto& [name, want] : names) EXPECT_EQ(version_from_jar_name(name), want) << name;
  // A leading plus is accepted but a leading space isn't, which is why steward_port_line trims the
  // value before parsing it. 65536 is one more than 16 bits can hold.
  for (auto [text, want] : {std::pair<std::string_view, std::optional<std::uint16_t>>{"25565", 25565}, {"+80", 80},
                            {"65536", std::nullopt}, {" 1", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}})
    EXPECT_EQ(parse_port(text), want) << text;

  // End and Next both come out as nullopt here, so whether a line closes the block is asked
  // through the other lambda.
  auto port_of = [](std::string_view line) -> std::optional<std::uint16_t> {
    auto r = steward_port_line(line).result;
    if (auto* p = std::get_if<StewardPortLine::Port>(&r)) return p->port;
    return std::nullopt;
  };
  auto ends = [](std::string_view line) {
    return std::holds_alternative<StewardPortLine::End>(steward_port_line(line).result);
  };
  EXPECT_EQ(port_of("  port: 25581"), 25581);
  EXPECT_EQ(port_of("  port:"), std::nullopt);
  // A key without a value is no port, yet it doesn't close the block either: the search goes on
  // with the next line.
  EXPECT_FALSE(ends("  port:"));
  EXPECT_FALSE(ends("   "));
  EXPECT_FALSE(ends("  host: 127.0.0.1"));
  EXPECT_TRUE(ends("other:"));
  // The jar is matched without regard to case, and by name before position: a.jar comes first but
  // isn't taken.
  EXPECT_EQ(pick_jar({"a.jar", "Velocity-3.4.0.jar"}, {"velocity"}), "Velocity-3.4.0.jar");
}

// Each case has a subfolder of its own, so the files of one can't sway the scan of another.
// Comparing a whole FolderScan also catches a field that is set when it should be empty.
TEST(AdoptRules, FolderScans) {
  TempDir dir;
  dir.write("paper/paper-1.21.4-232.jar", "");
  dir.write("paper/server.properties", "server-port=25570\nenable-rcon=true\nrcon.port=25580\nrcon.password=pw\n");
  // To get to 25581 the search has to pass the comment above the block, then the host line and the
  // blank line inside it.
  dir.write("paper/plugins/Steward/config.yml", "# x\nmcp:\n  host: 127.0.0.1\n\n  port: 25581\nother: 1\n");
  auto paper = inspect_server_folder(dir / "paper");
  ASSERT_TRUE(paper) << paper.error().to_string();
  EXPECT_EQ(*paper, (FolderScan{ServerKind::Paper, "paper-1.21.4-232.jar", "1.21.4", 25570, 25580, "pw", 25581}));

  // The name custom.jar tells neither kind nor version, so the kind has to come from
  // paper-global.yml and the version stays empty.
  dir.write("upper/custom.jar", "");
  dir.write("upper/config/paper-global.yml", "");
  // RCON switched on in capitals is on, as the server reads it, on its default port.
  dir.write("upper/server.properties", "enable-rcon=TRUE\n");
  // There is no "mcp:" line, so this port lies outside the block and 25599 is expected instead of
  // 1.
  dir.write("upper/plugins/Steward/config.yml", "port: 1\n");
  EXPECT_EQ(*inspect_server_folder(dir / "upper"),
            (FolderScan{ServerKind::Paper, "custom.jar", std::nullopt, 25565, 25575, std::nullopt, 25599}));

  // An empty password is expected as none at all, while RCON still counts as on with its default
  // port. The folder has no jar either, which a scan accepts and only an adopt refuses.
  dir.write("rcon/server.properties", "enable-rcon=true\nrcon.password=\n");
  EXPECT_EQ(*inspect_server_folder(dir / "rcon"),
            (FolderScan{ServerKind::Vanilla, std::nullopt, std::nullopt, 25565, 25575, std::nullopt, std::nullopt}));

  dir.write("proxy/Velocity-3.4.0.jar", "");
  // The second bind belongs to the [servers] table and must not replace the proxy's own.
  dir.write("proxy/velocity.toml", "bind = \"0.0.0.0:25590\"\n[servers]\nbind = \"x:1\"\n");
  EXPECT_EQ(*inspect_server_folder(dir / "proxy"),
            (FolderScan{ServerKind::Velocity, "Velocity-3.4.0.jar", "3.4.0", 25590, std::nullopt, std::nullopt,
                        std::nullopt}));

  // A proxy's bind with a comment after it, or in single quotes.
  dir.write("commented/velocity.toml", "bind = \"0.0.0.0:25591\" # moved\n");
  EXPECT_EQ(inspect_server_folder(dir / "commented")->game_port, 25591);
  dir.write("quoted/velocity.toml", "bind = '0.0.0.0:25592'\n");
  EXPECT_EQ(inspect_server_folder(dir / "quoted")->game_port, 25592);

  // A port set to something that isn't one is refused, naming the file and the key, as the start refuses it.
  struct Refused {
    std::string file, text, message;
  };
  // One space after the digits is enough for a refusal, and the message quotes the value as it
  // stands so that the space can be seen. For bind the whole address is quoted, not just its port.
  const std::vector<Refused> refused = {
      {"server.properties", "server-port=0\n",
       "server.properties sets server-port to \"0\", which isn't a port from 1 to 65535: set a free port there in "
       "the server's Files."},
      {"server.properties", "server-port=25570 \n",
       "server.properties sets server-port to \"25570 \", which isn't a port from 1 to 65535: set a free port there "
       "in the server's Files."},
      {"server.properties", "enable-rcon=true\nrcon.port=x\n",
       "server.properties sets rcon.port to \"x\", which isn't a port from 1 to 65535: set a free port there in the "
       "server's Files."},
      {"velocity.toml", "bind = \"0.0.0.0:0\"\n",
       "velocity.toml sets bind to \"0.0.0.0:0\", which isn't a port from 1 to 65535: set a free port there in the "
       "server's Files."},
  };
  // The index keeps the rows apart: three of them write server.properties and would overwrite each
  // other in a shared folder.
  for (std::size_t i = 0; i < refused.size(); ++i) {
    const std::string folder = "refused" + std::to_string(i);
    dir.write(folder + "/" + refused[i].file, refused[i].text);
    auto scan = inspect_server_folder(dir / folder);
    // error() has a meaning only on a failed result, so the test has to stop here if the scan went
    // through.
    ASSERT_FALSE(scan) << refused[i].text;
    EXPECT_EQ(core::error_code(scan.error()), "invalid_input");
    EXPECT_EQ(core::error_user_message(scan.error()), refused[i].message);
  }

  dir.write("vanilla/server.jar", "");
  // Steward is looked for under plugins only, so this file under mods must leave the port unset.
  dir.write("vanilla/mods/Steward/config.yml", "mcp:\n  port: 1\n");
  dir.write("vanilla/fabric-server-launch.jar", "");
  auto fabric = inspect_server_folder(dir / "vanilla");
  ASSERT_TRUE(fabric);
  EXPECT_EQ(fabric->kind, ServerKind::Fabric);
  EXPECT_EQ(fabric->steward_port, std::nullopt);

  // A folder that can't be listed is an error, unlike one that lists no jars.
  auto missing = inspect_server_folder(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().get<core::IoError>());
}

TEST(Adopt, FoldersAndExternalServers) {
  dev::testing::SourcesBench bench;
  TempDir dir;
  dir.write("My Server/server.jar", "");
  // The spaces round the path have to be gone before it is used; the location read back from
  // server.json below confirms it.
  auto first = dev_adopt_folder(*bench.manager, {.path = "  " + (dir / "My Server").string() + "  "});
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->id, "my-server");
  EXPECT_EQ(first->name, "My Server");
  EXPECT_EQ(first->version, "unknown");
  EXPECT_EQ(first->location, "folder");
  // The same folder may be adopted again and gets a second record. The trailing slash must not
  // empty the name, or the id would no longer come from "My Server".
  auto second = dev_adopt_folder(*bench.manager, {.path = (dir / "My Server").string() + "/", .memory_mb = 1024});
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(second->id, "my-server-2");
  EXPECT_EQ(second->memory_mb, 1024u);
  // Read from disk rather than asked of the manager, so the written file is tested and not just
  // the entry in memory.
  auto stored = read_server_config(TempDir::read(bench.dev_home() / "servers" / "my-server" / "server.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->location, Location(FolderLocation{(dir / "My Server").string()}));
  EXPECT_EQ(stored->jar, "server.jar");
  EXPECT_FALSE(fs::exists(dir / "My Server" / "server.json"));  // nothing is written into the folder

  // The scan succeeds and finds Paper; it is the lack of a jar that stops the adopt. Naming one is
  // enough, even though no paper.jar is in the folder.
  dir.write("nojar/config/paper-global.yml", "");
  auto no_jar = dev_adopt_folder(*bench.manager, {.path = (dir / "nojar").string()});
  ASSERT_FALSE(no_jar);
  EXPECT_EQ(dev::testing::message_of(no_jar.error()), "No server jar was found in this folder.");
  EXPECT_TRUE(dev_adopt_folder(*bench.manager, {.path = (dir / "nojar").string(), .jar = "paper.jar"}));

  // A password without a port must not pass for a way to reach the server.
  auto refused = dev_adopt_external(*bench.manager, {.name = "Remote", .address = "mc.example", .rcon_password = "pw"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(dev::testing::message_of(refused.error()),
            "Give the server's RCON port and password, or its Steward MCP URL.");
  // A Steward URL is enough by itself. The kind and the port are left out to show that Paper and
  // 25565 are filled in.
  auto bare = dev_adopt_external(*bench.manager,
                                 {.name = "Remote", .address = " mc.example ", .steward_url = "http://10.0.0.5:25599/mcp"});
  ASSERT_TRUE(bare) << bare.error().to_string();
  auto bare_config = find_dev_server(*bench.manager, bare->id);
  ASSERT_TRUE(bare_config);
  const auto config = (*bare_config)->config();
  EXPECT_EQ(std::get<ExternalLocation>(config.location).address, "mc.example:25565");
  EXPECT_EQ(config.kind, ServerKind::Paper);
  EXPECT_EQ(config.memory_mb, 0u);
  // An empty name still has to give a usable id, here "instance", and the port in the address wins
  // over the default.
  auto ported = dev_adopt_external(*bench.manager, {.name = "", .address = "10.0.0.5:25600", .rcon_port = 25575});
  ASSERT_TRUE(ported) << ported.error().to_string();
  EXPECT_EQ(ported->id, "instance");
  EXPECT_EQ(ported->ports.game, 25600);
}

}  // namespace
}  // namespace varu::dev
