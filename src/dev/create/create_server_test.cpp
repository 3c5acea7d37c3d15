/*
 * Creates dev servers through the real creation code against seeded download services, then reads
 * the outcome back from the answer, the registry and the files on disk. The shared fixture seeds
 * one Paper build, one Velocity build and a Steward release, and a test adds just the routes or
 * versions its own case needs. The refusals and the plan helpers are checked first, then the three
 * templates, then the rollback. A creation must change the registry and the record folders
 * together, so the tests look at both.
 */
#include "dev/create/create_server.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "dev/manager/registry.h"
#include "dev/sources/sources_test_support.h"
#include "game/zip_test_support.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using dev::testing::SourcesBench;
using varu::testing::Reply;
using varu::testing::TempDir;

// Declares the claimed ports ahead of the bench, and the bodies of the tests rely on the
// constructor having pointed the bench at them.
class Create : public ::testing::Test {
 protected:
  // The port base has to be set before the first creation, so that the servers take their ports
  // from the claimed block. The Velocity jar is a real zip with a default config in it; it is
  // written to a scratch folder and read back because the build is added by its bytes, not by a
  // path. For Paper plain text is enough.
  Create() {
    bench_.settings({{"portBase", ports_.base()}});
    bench_.fill.add_build("paper", "1.21.4", 232, "paper-1.21.4-232.jar", "paper jar");
    TempDir scratch;
    game::testing::write_zip(scratch / "v.jar", {{"default-velocity.toml", "bind = \"0.0.0.0:25577\"\n[servers]\n"}});
    bench_.fill.add_build("velocity", "3.4.0", 500, "velocity-3.4.0-500.jar", TempDir::read(scratch / "v.jar"));
    bench_.github.release("varu-launcher/steward", "v1", {{"steward-server-1.0.jar", "steward"}});
  }
  // Calls the creation directly on the test's thread with the bench's task handle, so the creation
  // lock and the refusals are those of the plain call and no task wrapper takes part.
  core::Result<CreateAnswer> create(CreateSpec spec) {
    return dev_create_server(*bench_.manager, spec, bench_.task.handle);
  }
  std::vector<std::string> registered_ids() const {
    std::vector<std::string> ids;
    for (const auto& e : server_handles(*bench_.manager)) ids.push_back(e->id);
    return ids;
  }
  fs::path server_dir(const std::string& id) const { return bench_.dev_home() / "servers" / id / "server"; }
  // The error code form of the iterator gives an empty range when the servers folder doesn't
  // exist, so "nothing left" holds whether or not it was ever made. Sorted, because a directory is
  // listed in no fixed order.
  std::vector<std::string> record_folders() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(bench_.dev_home() / "servers", ec)) out.push_back(e.path().filename());
    std::ranges::sort(out);
    return out;
  }

  varu::testing::PortBlock ports_ = varu::testing::PortBlock::claim(9);  // a network of three
  // Built after the port block and destroyed before it, so the ports stay claimed for as long as
  // the bench lives.
  SourcesBench bench_;
};

// The test holds the creation lock itself, so these two messages can only come back if the spec is
// checked before the lock is asked for.
TEST_F(Create, RequestChecksComeBeforeTheLock) {
  auto held = bench_.manager->create_lock().try_lock();
  ASSERT_TRUE(held);
  auto blank = create({.name = "   ", .template_ = ServerTemplate::Empty});
  ASSERT_FALSE(blank);
  EXPECT_EQ(dev::testing::message_of(blank.error()), "Give the server a name.");
  auto proxy_playground = create({.name = "P", .kind = ServerKind::Velocity, .template_ = ServerTemplate::PluginPlayground});
  ASSERT_FALSE(proxy_playground);
  EXPECT_EQ(dev::testing::message_of(proxy_playground.error()), "The Plugin playground is a Paper server.");
  held->unlock();
  EXPECT_TRUE(record_folders().empty());
}

TEST_F(Create, PlansAndSharedValues) {
  // 256 is raised to the floor of 512, 4096 passes unchanged, and an absent value becomes 2048.
  for (auto [asked, want] : {std::pair<std::optional<std::uint32_t>, std::uint32_t>{256, 512}, {4096, 4096},
                             {std::nullopt, 2048}})
    EXPECT_EQ(shared_memory_mb(asked), want);
  SharedPlanValues shared{.memory_mb = 4096, .ops = {"Alice"}, .version = "1.21.4"};
  // The proxy gets 512 although the shared value is 4096, while the operator names are carried
  // over as they are.
  const auto proxy = make_server_plan(shared, "P", ServerKind::Velocity);
  EXPECT_EQ(proxy.memory_mb, 512u);
  EXPECT_EQ(proxy.ops, std::vector<std::string>{"Alice"});
  EXPECT_FALSE(proxy.steward);
  EXPECT_EQ(make_server_plan(shared, "S", ServerKind::Paper).memory_mb, 4096u);

  // A name repeated in the request itself stays repeated; only names from the operator source are
  // compared.
  EXPECT_EQ(merge_op_names(*bench_.manager, {"Alice", "Alice"}), (std::vector<std::string>{"Alice", "Alice"}));
  // "alice" is dropped because the request has "Alice". "Bob" is added, and "BOB" then matches the
  // "Bob" just added, so the comparison covers the growing result and not only the request.
  bench_.op_names = {"alice", "Bob", "BOB"};
  EXPECT_EQ(merge_op_names(*bench_.manager, {"Alice"}), (std::vector<std::string>{"Alice", "Bob"}));
}

TEST_F(Create, PluginPlaygroundAndEmptyTemplates) {
  // An empty version list makes PlugManX a plugin without a fitting version, and "extra" is a
  // project Modrinth doesn't know. Both are left out with a warning while the server is still
  // made, unlike the failed download in FailuresLeaveNothing.
  bench_.modrinth.project_versions_by_game("plugmanx", {}, "[]");
  auto playground = create({.name = "Play", .template_ = ServerTemplate::PluginPlayground, .plugins = {"extra"}});
  ASSERT_TRUE(playground) << playground.error().to_string();
  ASSERT_EQ(playground->servers.size(), 1u);
  const auto& info = playground->servers[0];
  EXPECT_EQ(info.id, "play");
  EXPECT_EQ(info.kind, ServerKind::Paper);
  EXPECT_TRUE(info.ports.steward);
  EXPECT_EQ(info.memory_mb, 2048u);
  EXPECT_EQ(playground->warnings,
            (std::vector<std::string>{"plugmanx wasn't installed: plugmanx has no version for paper/spigot/bukkit.",
                                      "extra wasn't installed: Modrinth has no project \"extra\"."}));
  // The properties file holds the colon escaped, so the text looked for has one backslash before
  // it.
  EXPECT_NE(TempDir::read(server_dir("play") / "server.properties").find("level-type=minecraft\\:flat"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(server_dir("play") / "plugins" / "steward-server-1.0.jar"));
  EXPECT_EQ(registered_ids(), std::vector<std::string>{"play"});
  const auto value = create_answer_json(*playground);
  // The ordered JSON type keeps insertion order, which makes the first key something to check; the
  // plain type would sort the keys.
  EXPECT_EQ(value.begin().key(), "ms");
  EXPECT_EQ(value["servers"][0]["id"], "play");
  // Each plugin left out is named as the user knows it, with its error.
  EXPECT_EQ(value["notInstalled"], nlohmann::ordered_json::parse(R"([
    {"name": "PlugManX", "error": {"code": "dev_plugin_not_found",
                                   "message": "plugmanx has no version for paper/spigot/bukkit."}},
    {"name": "extra", "error": {"code": "dev_plugin_not_found", "message": "Modrinth has no project \"extra\"."}}
  ])"))
      << value["notInstalled"].dump();

  // Steward in an empty template only for Paper, and only when asked.
  struct Case {
    std::optional<ServerKind> kind;
    std::optional<bool> steward;
    bool gets_steward;
  };
  // The vanilla case names no version, so it needs both a known version and a latest one.
  bench_.mojang.add_version({.id = "1.21.4", .server_jar = "vanilla"});
  bench_.mojang.set_latest("1.21.4");
  // Vanilla asks for Steward and goes without, Paper asks and gets it, and a spec with neither
  // kind nor flag becomes a Paper server without it.
  const Case cases[] = {{ServerKind::Vanilla, true, false}, {ServerKind::Paper, true, true}, {std::nullopt, std::nullopt, false}};
  for (const auto& c : cases) {
    // All three share one name on purpose: the folder list after the loop shows the suffixes.
    // Their 256 MB comes back as 512.
    auto made = create({.name = "Empty", .kind = c.kind, .template_ = ServerTemplate::Empty, .memory_mb = 256,
                        .steward = c.steward});
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(made->servers[0].ports.steward.has_value(), c.gets_steward);
    EXPECT_EQ(made->servers[0].kind, c.kind.value_or(ServerKind::Paper));
    EXPECT_EQ(made->servers[0].memory_mb, 512u);
  }
  // The same name again gets the next free suffix.
  EXPECT_EQ(record_folders(), (std::vector<std::string>{"empty", "empty-2", "empty-3", "play"}));
}

TEST_F(Create, NetworkOfThreeWithOneSecret) {
  bench_.op_names = {"Bob"};
  // The spaces around the name must go before the names and the network id are built from it,
  // giving "My Net lobby" and "my-net".
  auto net = create({.name = " My Net ", .template_ = ServerTemplate::Network, .ops = {"Alice"}, .plugins = {"nope"}});
  ASSERT_TRUE(net) << net.error().to_string();
  ASSERT_EQ(net->servers.size(), 3u);
  // Lobby, game, proxy is the creation order, and the indexes used in the rest of this test depend
  // on it.
  EXPECT_EQ(net->servers[0].name, "My Net lobby");
  EXPECT_EQ(net->servers[1].name, "My Net game");
  EXPECT_EQ(net->servers[2].name, "My Net proxy");
  for (const auto& s : net->servers) {
    ASSERT_TRUE(s.network);
    EXPECT_EQ(s.network->id, "my-net");
  }
  EXPECT_EQ(net->servers[2].network->role, NetworkRole::Proxy);
  EXPECT_EQ(net->servers[2].memory_mb, 512u);
  // Two warnings for three servers: the plugins go to both backends and not to the proxy.
  EXPECT_EQ(net->warnings, (std::vector<std::string>{"nope wasn't installed: Modrinth has no project \"nope\".",
                                                     "nope wasn't installed: Modrinth has no project \"nope\"."}));

  // Read from the proxy's folder and then looked for in both backends, which shows that the whole
  // network shares one secret.
  const std::string secret = TempDir::read(server_dir(net->servers[2].id) / "forwarding.secret");
  ASSERT_EQ(secret.size(), 32u);
  for (int i = 0; i < 2; ++i) {
    const auto dir = server_dir(net->servers[i].id);
    EXPECT_NE(TempDir::read(dir / "config" / "paper-global.yml").find("secret: '" + secret + "'"), std::string::npos);
    EXPECT_NE(TempDir::read(dir / "server.properties").find("level-type=minecraft\\:flat"), std::string::npos);
    const std::string ops = TempDir::read(dir / "ops.json");
    // The request's operators come before those of the operator source, the order merge_op_names
    // gives.
    EXPECT_LT(ops.find("\"Alice\""), ops.find("\"Bob\"")) << ops;
  }
  // The ports are only known once the servers exist, so the expected text is built from the
  // answer. Lobby stands first in the try list.
  EXPECT_NE(TempDir::read(server_dir(net->servers[2].id) / "velocity.toml")
                .find(fmt::format("[servers]\nlobby = \"127.0.0.1:{}\"\ngame = \"127.0.0.1:{}\"\ntry = [\"lobby\", \"game\"]\n",
                                  net->servers[0].ports.game, net->servers[1].ports.game)),
            std::string::npos);
  EXPECT_FALSE(fs::exists(server_dir(net->servers[2].id) / "ops.json"));
}

// Covers a lookup that fails for one server of a network and a download that fails within a single
// server. Disk and registry are checked separately, since a rollback has to clear both.
TEST_F(Create, FailuresLeaveNothing) {
  // A proxy that can't be found takes its backends with it.
  bench_.fill.route("/v3/projects/velocity", {Reply{.status = 500}});
  auto net = create({.name = "Broken", .template_ = ServerTemplate::Network});
  ASSERT_FALSE(net);
  EXPECT_TRUE(net.error().get<core::NetworkError>()) << net.error().to_string();
  EXPECT_TRUE(record_folders().empty());
  EXPECT_TRUE(registered_ids().empty());

  // A plugin download that fails removes the whole server.
  bench_.modrinth.server().route("/files/bad.jar", Reply{.status = 404});
  // The version is listed for 1.21.4, so the lookup succeeds and only the file itself answers 404.
  // That ends the creation instead of becoming a warning.
  bench_.modrinth.project_versions_by_game(
      "bad",
      {{"1.21.4", fmt::format(R"([{{"version_number":"1","files":[{{"url":"{}","filename":"bad.jar","size":3,"hashes":{{}}}}]}}])",
                              bench_.modrinth.server().url("/files/bad.jar"))}},
      "[]");
  auto single = create({.name = "Single", .template_ = ServerTemplate::Empty, .plugins = {"bad"}});
  ASSERT_FALSE(single);
  EXPECT_TRUE(record_folders().empty());
  EXPECT_TRUE(registered_ids().empty());
  // The server jar stays in the cache for the next try.
  EXPECT_TRUE(fs::exists(bench_.dev_home() / "cache" / "servers" / "paper-1.21.4-232.jar"));
}

}  // namespace
}  // namespace varu::dev
