/*
 * Checks the set-up of a server from plan to files, and the port search beneath it. Each Resolve
 * test first registers builds, releases or projects on the bench, then runs the lookup or the
 * whole set-up and compares the config, the files and the notes. The fixture fixes the port base
 * and the probe, so exact port numbers can be expected. The FreePorts test calls the search
 * directly and passes no probe, so it has to allow for ports in use on the machine.
 */
#include "dev/sources/resolve.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include <filesystem>
#include <string>

#include "dev/manager/registry.h"
#include "dev/manager/server_entry.h"
#include "dev/sources/ports.h"
#include "dev/sources/sources_test_support.h"
#include "game/zip_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev::sources {
namespace {

namespace fs = std::filesystem;
using dev::testing::SourcesBench;
using dev::testing::inode;
using varu::testing::Reply;
using varu::testing::TempDir;

// Upper-case digits fail too. n counts characters, two for each random byte: 24 for the RCON
// password made from 12 bytes, 32 for a secret made from 16.
bool lower_hex(const std::string& s, std::size_t n) {
  return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The ports the search finds come from a probe the test holds, so what other
// programs bind meanwhile can't move them: a few ports above the base are
// busy.
class Resolve : public ::testing::Test {
 protected:
  Resolve() {
    // The base goes in through the settings because the set-up reads port_base from there. base_
    // and busy_ are declared after bench_, but every member is initialised before this body runs.
    bench_.settings({{"portBase", base_}});
    bench_.port_free = [this](std::uint16_t port) { return !busy_.contains(port); };
  }
  // Notes of every call in one test gather in made_, so a test that compares notes_ exactly must
  // do so before a later call adds more.
  core::Result<ServerConfig> resolve(const ServerPlan& plan, const std::string& id = "s") {
    return resolve_server_source(*bench_.manager, plan, id, bench_.task.handle, made_);
  }
  // The first free ports from the base that aren't in `taken`, as the search finds them.
  std::vector<std::uint16_t> expected_ports(std::size_t n, const std::set<std::uint16_t>& taken = {}) const {
    std::vector<std::uint16_t> out;
    // With the base 40000 and 40001 and 40004 busy, three ports are 40000, 40002 and 40003.
    for (std::uint32_t p = base_; out.size() < n; ++p)
      if (!taken.contains(static_cast<std::uint16_t>(p)) && !busy_.contains(static_cast<std::uint16_t>(p)))
        out.push_back(static_cast<std::uint16_t>(p));
    return out;
  }
  fs::path server_dir(const std::string& id = "s") const { return bench_.dev_home() / "servers" / id / "server"; }

  SourcesBench bench_;
  const std::uint16_t base_ = 40000;
  // The gap right after the base means that code which simply counted up from the game port would
  // fail these tests.
  const std::set<std::uint16_t> busy_{40001, 40004};
  SourceNotes made_;
  // Bound to a member of made_, so made_ must stay declared before it.
  std::vector<std::string>& notes_ = made_.lines;
};

TEST_F(Resolve, PaperWithStewardFromTheNewestStableVersion) {
  bench_.fill.add_build("paper", "1.21.4", 232, "paper-1.21.4-232.jar", "paper jar");
  // Newer than 1.21.4 but a pre-release and without a build: a plan that names no version must
  // pass over it.
  bench_.fill.list_version("paper", "1.21.5-pre1");
  bench_.github.release("varu-launcher/steward", "v1", {{"steward-server-1.0.jar", "steward"}});
  // No project called "missing" is registered, so the plugin step has to leave a note and still
  // let the set-up succeed.
  ServerPlan plan{.name = "Test lobby", .plugins = {"missing"}, .ops = {"Alice"}, .steward = true,
                  .flat_world = true, .template_ = ServerTemplate::Empty, .kind = ServerKind::Paper};
  const auto want = expected_ports(3);

  auto config = resolve(plan);
  ASSERT_TRUE(config) << config.error().to_string();
  EXPECT_EQ(config->version, "1.21.4");
  EXPECT_EQ(config->build, "232");
  EXPECT_EQ(config->jar, "paper-1.21.4-232.jar");
  EXPECT_EQ(config->java_major, 21u);
  EXPECT_EQ(config->ports, (Ports{want[0], want[1], want[2]}));
  ASSERT_TRUE(config->rcon_password);
  EXPECT_TRUE(lower_hex(*config->rcon_password, 24)) << *config->rcon_password;
  EXPECT_TRUE(std::holds_alternative<ManagedLocation>(config->location));
  EXPECT_EQ(config->launch, (LaunchFlags{true, false, {}}));
  EXPECT_EQ(notes_, std::vector<std::string>{"missing wasn't installed: Modrinth has no project \"missing\"."});

  // Written last, and what it says is the answer.
  auto stored = read_server_config(TempDir::read(bench_.dev_home() / "servers" / "s" / "server.json"));
  ASSERT_TRUE(stored) << stored.error().to_string();
  EXPECT_EQ(*stored, *config);

  // An equal inode shows that the jar was hard-linked from the cache, not copied.
  EXPECT_EQ(inode(server_dir() / "paper-1.21.4-232.jar"),
            inode(bench_.dev_home() / "cache" / "servers" / "paper-1.21.4-232.jar"));
  const std::string props = TempDir::read(server_dir() / "server.properties");
  EXPECT_NE(props.find("rcon.password=" + *config->rcon_password + "\n"), std::string::npos);
  // The properties format escapes the colon in a value, hence the backslash in the file.
  EXPECT_NE(props.find("level-type=minecraft\\:flat\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(server_dir() / "ops.json"));
  EXPECT_TRUE(fs::exists(server_dir() / "plugins" / "steward-server-1.0.jar"));
  EXPECT_NE(TempDir::read(server_dir() / "plugins" / "Steward" / "config.yml").find(fmt::format("port: {}", want[2])),
            std::string::npos);
  // resolve_server_source itself sets no stage with this code; it comes from a step it calls.
  EXPECT_EQ(bench_.stage_code(), "adding");

  // A second server never gets a port the first one holds, even though nothing listens there.
  bench_.manager->register_server(new_registry_entry("s", bench_.dev_home() / "servers" / "s", *config));
  plan.steward = false;
  plan.plugins = {};
  auto second = resolve(plan, "t");
  ASSERT_TRUE(second) << second.error().to_string();
  // The first server holds 40000, 40002 and 40003, and 40001 and 40004 are busy, so the second
  // gets 40005 and 40006.
  const auto next = expected_ports(2, {want[0], want[1], want[2]});
  EXPECT_EQ(second->ports, (Ports{next[0], next[1], std::nullopt}));
}

TEST_F(Resolve, VelocityProxyFromItsJarsDefaults) {
  TempDir scratch;
  // The bind address and the lobby port differ from the plan's on purpose, so the checks below
  // show that both are replaced while config-version is kept.
  game::testing::write_zip(scratch / "v.jar", {{"default-velocity.toml", "config-version = \"2.7\"\n"
                                                                         "bind = \"0.0.0.0:25577\"\n[servers]\n"
                                                                         "lobby = \"127.0.0.1:30066\"\n"}});
  bench_.fill.add_build("velocity", "3.4.0", 500, "velocity-3.4.0-500.jar", TempDir::read(scratch / "v.jar"));
  ServerPlan plan{.name = "Net proxy", .backends = {{"lobby", 30001}, {"game", 30002}},
                  .forwarding_secret = "0123456789abcdef0123456789abcdef", .memory_mb = 512,
                  .kind = ServerKind::Velocity};
  auto config = resolve(plan);
  ASSERT_TRUE(config) << config.error().to_string();
  EXPECT_EQ(config->ports, (Ports{expected_ports(1)[0], std::nullopt, std::nullopt}));
  EXPECT_FALSE(config->rcon_password);
  EXPECT_EQ(TempDir::read(server_dir() / "forwarding.secret"), "0123456789abcdef0123456789abcdef");
  const std::string toml = TempDir::read(server_dir() / "velocity.toml");
  EXPECT_TRUE(toml.starts_with(fmt::format("config-version = \"2.7\"\nbind = \"127.0.0.1:{}\"\n", config->ports.game)))
      << toml;
  // The backends keep the plan's order, in the server list and in the try list alike.
  EXPECT_NE(toml.find("[servers]\nlobby = \"127.0.0.1:30001\"\ngame = \"127.0.0.1:30002\"\n"
                      "try = [\"lobby\", \"game\"]\n"),
            std::string::npos)
      << toml;
  EXPECT_FALSE(fs::exists(server_dir() / "server.properties"));

  // Without a shared secret the proxy makes its own; with Steward it gets a second port.
  plan.forwarding_secret.reset();
  // The first proxy was never registered, so its port is free again: this one gets 40000 for the
  // game and 40002, the second port found, for Steward rather than RCON.
  plan.steward = true;
  bench_.github.release("varu-launcher/steward", "v1", {{"steward-server-1.0.jar", "steward"}});
  auto own = resolve(plan, "p2");
  ASSERT_TRUE(own) << own.error().to_string();
  EXPECT_TRUE(lower_hex(TempDir::read(server_dir("p2") / "forwarding.secret"), 32));
  EXPECT_FALSE(own->ports.rcon);
  EXPECT_TRUE(own->ports.steward);
}

TEST_F(Resolve, VanillaAndFabricSources) {
  bench_.mojang.add_version({.id = "1.21.4", .server_jar = "server jar"});
  // Without a server_jar this version has no server download, which leads to the dev_no_server_jar
  // error below.
  bench_.mojang.add_version({.id = "1.20.1"});
  bench_.mojang.set_latest("1.21.4");

  auto vanilla = find_server_source(*bench_.manager->net(), ServerKind::Vanilla, std::nullopt);
  ASSERT_TRUE(vanilla) << vanilla.error().to_string();
  EXPECT_EQ(vanilla->download.name, "minecraft_server.1.21.4.jar");
  ASSERT_TRUE(vanilla->download.digest);
  EXPECT_EQ(vanilla->download.digest->kind, ExpectedDigest::Kind::Sha1);
  EXPECT_EQ(vanilla->java_major, 17u);
  EXPECT_FALSE(vanilla->build);

  auto no_jar = resolve(ServerPlan{.name = "Old", .version = "1.20.1", .kind = ServerKind::Vanilla});
  ASSERT_FALSE(no_jar);
  EXPECT_EQ(dev::testing::message_of(no_jar.error()), "Minecraft 1.20.1 has no server jar.");
  // The lookup failed before the download step, so not even the cache folder was made.
  EXPECT_FALSE(fs::exists(bench_.dev_home() / "cache" / "servers"));

  // In both lists the entry marked true is chosen, though another stands first, and for the
  // installer even though 1.0.2 is the higher number.
  bench_.loaders.fabric_loaders("1.21.4", {{"0.16.9", false}, {"0.16.10", true}});
  bench_.loaders.fabric_installers({{"1.0.2", false}, {"1.0.1", true}});
  bench_.loaders.fabric_server_jar("1.21.4", "0.16.10", "1.0.1", "fabric launcher");
  // The project exists but has an empty version list, which also ends as a note and not as a
  // failure.
  bench_.modrinth.project_versions_by_game("fabricmod", {}, "[]");
  auto fabric = resolve(ServerPlan{.name = "F", .plugins = {"fabricmod"}, .version = "1.21.4", .kind = ServerKind::Fabric});
  ASSERT_TRUE(fabric) << fabric.error().to_string();
  EXPECT_EQ(fabric->build, "loader 0.16.10, installer 1.0.1");
  EXPECT_EQ(fabric->jar, "fabric-server-mc.1.21.4-loader.0.16.10-launcher.1.0.1.jar");
  EXPECT_EQ(TempDir::read(server_dir() / *fabric->jar), "fabric launcher");
  EXPECT_EQ(notes_, std::vector<std::string>{"fabricmod wasn't installed: fabricmod has no version for fabric."});
  const auto asked = bench_.modrinth.requests("/v2/project/fabricmod/version");
  ASSERT_FALSE(asked.empty());
  // The percent-encoded form of ["fabric"]: the search was narrowed to the server's own loader.
  EXPECT_NE(asked[0].target.find("loaders=%5B%22fabric%22%5D"), std::string::npos);
}

TEST_F(Resolve, UnsafeNamesAndMissingVersions) {
  bench_.fill.add_build("paper", "1.21.4", 1, "sub/paper.jar", "paper");
  auto config = resolve(ServerPlan{.name = "S", .version = "1.21.4", .kind = ServerKind::Paper});
  ASSERT_TRUE(config) << config.error().to_string();
  EXPECT_EQ(config->jar, "sub_paper.jar");
  EXPECT_TRUE(fs::exists(server_dir() / "sub_paper.jar"));

  // A separate id, because "s" already has a server.json from the run above and would hide whether
  // this failure wrote one.
  auto missing = resolve(ServerPlan{.name = "S", .version = "1.99", .kind = ServerKind::Paper}, "m");
  ASSERT_FALSE(missing);
  EXPECT_EQ(dev::testing::message_of(missing.error()), "Paper has no version 1.99.");
  EXPECT_FALSE(fs::exists(bench_.dev_home() / "servers" / "m" / "server.json"));
}

TEST(FreePorts, SearchWindowAndItsEnd) {
  std::set<std::uint16_t> taken;
  // Takes 63600 to 65534. At most 65535 is left, so a search for two ports must fail whatever the
  // machine has in use.
  for (std::uint32_t p = 63600; p < 65535; ++p) taken.insert(static_cast<std::uint16_t>(p));
  auto none = find_free_ports(2, 63600, taken);
  ASSERT_FALSE(none);
  const auto* area = none.error().get<core::AreaError>();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->said.code, "dev_no_free_port");
  EXPECT_EQ(area->said.english, "No free port was found for the server.");
  EXPECT_EQ(area->detail, "needed 2 ports in 63600..65535");

  taken.erase(65534);
  auto last = find_free_ports(1, 63600, taken);
  // This search asks the real machine, where another program may hold 65534, so the result is
  // checked only when the port is free.
  if (port_is_free(65534)) {
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, std::vector<std::uint16_t>{65534});
  }
  // Which ports are free here varies by machine. Only the order and the skipped base, marked as
  // taken, can be relied on.
  auto small = find_free_ports(3, 20000, {20000});
  ASSERT_TRUE(small);
  EXPECT_GT((*small)[0], 20000);
  EXPECT_TRUE(std::is_sorted(small->begin(), small->end()));
}

}  // namespace
}  // namespace varu::dev::sources
