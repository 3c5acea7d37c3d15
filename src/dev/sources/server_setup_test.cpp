#include "dev/sources/server_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "auth/accounts.h"
#include "core/command_error.h"
#include "dev/records/server_folder_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev::sources {
namespace {

using varu::testing::TempDir;

TEST(ServerSetup, FreshPropertiesInOrderWithRconOnlyWhenAsked) {
  TempDir dir;
  ASSERT_TRUE(write_server_properties(dir / "server", "Lobby", Ports{25565, 25575, std::nullopt}, "pw", true));
  EXPECT_EQ(TempDir::read(dir / "server/server.properties"),
            "server-port=25565\nquery.port=25565\nonline-mode=false\nenforce-secure-profile=false\n"
            "enable-rcon=true\nrcon.port=25575\nrcon.password=pw\nbroadcast-rcon-to-ops=false\n"
            "spawn-protection=0\nview-distance=6\nsimulation-distance=4\nmotd=Lobby (Varu dev server)\n"
            "level-type=minecraft\\:flat\ngenerate-structures=false\nserver-ip=127.0.0.1\n");

  // Existing settings, comments and an empty motd stay; without a password no RCON key is touched.
  TempDir other;
  other.write("server/server.properties", "# mine\nmotd=\nenable-rcon=false\nrcon.port=1\npvp=true\n");
  ASSERT_TRUE(write_server_properties(other / "server", "X", Ports{30000, 30001, std::nullopt}, std::nullopt, false));
  const std::string text = TempDir::read(other / "server/server.properties");
  EXPECT_TRUE(text.starts_with("# mine\nmotd=\nenable-rcon=false\nrcon.port=1\npvp=true\n")) << text;
  EXPECT_EQ(text.find("Varu dev server"), std::string::npos);
  EXPECT_EQ(text.find("level-type"), std::string::npos);
  EXPECT_NE(text.find("server-port=30000\n"), std::string::npos);
}

// server.properties holds the RCON password: set up owner-only, and every
// rewrite keeps a mode narrower than 0600 and narrows a wider one; a link is
// written through only to a file inside the server's folder.
TEST(ServerSetup, PropertiesAreOwnerOnlyAndRewritesKeepTheMode) {
  namespace fs = std::filesystem;
  struct Case {
    std::string name;
    std::optional<fs::perms> existing;  // none: no file yet
    std::string link;                   // server.properties links there, from the folder
    std::optional<fs::perms> want;      // none: refused, nothing written
  };
  const std::vector<Case> cases = {
      {"set up", std::nullopt, "", fs::perms(0600)},
      {"rewritten owner-only", fs::perms(0600), "", fs::perms(0600)},
      {"a file its group may read is narrowed", fs::perms(0640), "", fs::perms(0600)},
      {"a narrower mode the owner set stays", fs::perms(0400), "", fs::perms(0400)},
      {"a link inside", fs::perms(0600), "conf/server.properties", fs::perms(0600)},
      {"a link out", fs::perms(0644), "../out/server.properties", std::nullopt},
      {"a link to nothing", std::nullopt, "conf/server.properties", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir / "server";
    fs::create_directories(folder);
    const fs::path real = folder / (c.link.empty() ? "server.properties" : c.link);
    if (c.existing) {
      dir.write(fs::relative(real, dir.path()).string(), "pvp=true\n");
      fs::permissions(real, *c.existing);
    }
    if (!c.link.empty()) fs::create_symlink(c.link, folder / "server.properties");
    const auto written = write_server_properties(folder, "S", Ports{30000, 30001, std::nullopt}, "secret", false);
    if (!c.want) {
      ASSERT_FALSE(written);
      EXPECT_TRUE(fs::is_symlink(folder / "server.properties"));
      if (!c.existing) {
        EXPECT_FALSE(fs::exists(real));
        continue;
      }
      EXPECT_EQ(TempDir::read(real), "pvp=true\n");
      EXPECT_EQ(fs::status(real).permissions(), *c.existing);
      continue;
    }
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_NE(TempDir::read(real).find("rcon.password=secret\n"), std::string::npos);
    EXPECT_EQ(fs::status(real).permissions(), *c.want);
    EXPECT_EQ(fs::is_symlink(folder / "server.properties"), !c.link.empty());
    // A second set-up (the same server's files again) keeps it too.
    ASSERT_TRUE(write_server_properties(folder, "S", Ports{30002, 30001, std::nullopt}, "secret", false));
    EXPECT_EQ(fs::status(real).permissions(), *c.want);
  }
}

TEST(ServerSetup, OpsForOfflinePlayers) {
  TempDir dir;
  ASSERT_TRUE(write_ops_file(dir / "server", {}));
  EXPECT_FALSE(std::filesystem::exists(dir / "server/ops.json"));

  const std::string alice = offline_player_uuid("Alice"), lower = offline_player_uuid("alice");
  EXPECT_NE(alice, lower);
  for (const auto& u : {alice, lower}) {
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[14], '3') << u;                                  // version 3
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;  // RFC 4122 variant
  }
  std::string plain = alice;
  std::erase(plain, '-');
  EXPECT_EQ(plain, auth::accounts::offline_id("Alice"));

  ASSERT_TRUE(write_ops_file(dir / "server", {"Alice", "alice"}));
  EXPECT_EQ(
      TempDir::read(dir / "server/ops.json"),
      "[\n  {\n    \"bypassesPlayerLimit\": true,\n    \"level\": 4,\n    \"name\": \"Alice\",\n    \"uuid\": \"" +
          alice +
          "\"\n  },\n  {\n    \"bypassesPlayerLimit\": true,\n    \"level\": 4,\n    \"name\": \"alice\",\n"
          "    \"uuid\": \"" +
          lower + "\"\n  }\n]");
}

TEST(ServerSetup, OwnedFilesAreReplacedWhole) {
  TempDir dir;
  dir.write("server/eula.txt", "eula=false\nold\n");
  ASSERT_TRUE(write_server_files(dir / "server", "S", Ports{25565, std::nullopt, std::nullopt}, "pw", false,
                                 "0123456789abcdef0123456789abcdef", "2026-12-27T12:00:00Z", {"Steve"}));
  EXPECT_EQ(TempDir::read(dir / "server/eula.txt"),
            "#By changing the setting below to TRUE you are indicating your agreement to our EULA "
            "(https://aka.ms/MinecraftEULA).\n#Accepted in the Varu Launcher at 2026-12-27T12:00:00Z\neula=true\n");
  EXPECT_EQ(TempDir::read(dir / "server/config" / "paper-global.yml"),
            "# Written by the Varu Launcher: Velocity modern forwarding. Paper adds its other settings at the first "
            "start.\nproxies:\n  velocity:\n    enabled: true\n    online-mode: false\n"
            "    secret: '0123456789abcdef0123456789abcdef'\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "server/ops.json"));
  // RCON needs both the password and the port.
  EXPECT_EQ(TempDir::read(dir / "server/server.properties").find("rcon"), std::string::npos);

  // A failing writer stops the later ones.
  TempDir blocked;
  blocked.write("server/config", "a file where the folder should be");
  EXPECT_FALSE(write_server_files(blocked / "server", "S", Ports{1, std::nullopt, std::nullopt}, std::nullopt, false,
                                  "s", "t", {"Steve"}));
  EXPECT_FALSE(std::filesystem::exists(blocked / "server/eula.txt"));
  EXPECT_TRUE(std::filesystem::exists(blocked / "server/server.properties"));
}

TEST(ServerSetup, StewardConfig) {
  TempDir dir;
  auto server = core::FolderHandle::open(dir.path());
  ASSERT_TRUE(server) << server.error().to_string();
  ASSERT_TRUE(write_steward_config(*server, "plugins", 25599));
  EXPECT_EQ(TempDir::read(dir / "plugins" / "Steward" / "config.yml"),
            "# Written by the Varu Launcher for this dev server: Steward's MCP port. Steward adds its other "
            "settings.\nmcp:\n  host: 127.0.0.1\n  port: 25599\n");
}

// A server's config folder that is a link leading out (to a folder of the
// user's) leaves the forwarding secret unwritten: the write is refused
// naming the file, and nothing in the folder it leads to changes.
TEST(ServerSetup, APaperForwardingThroughALinkedConfigFolderIsRefused) {
  namespace fs = std::filesystem;
  TempDir dir;
  const fs::path server = dir / "server";
  fs::create_directories(server);
  dir.write("mine/paper-global.yml", "my own settings\n");
  fs::create_directory_symlink(dir / "mine", server / "config");
  const auto before = testing::folder_tree(dir / "mine");
  const auto refused = write_paper_forwarding(server, "0123456789abcdef");
  ASSERT_FALSE(refused);
  EXPECT_EQ(core::error_code(refused.error()), "dev_leads_out");
  EXPECT_EQ(core::error_params(refused.error()),
            (core::Params{{"part", (server / "config").string()}, {"doing", "write config/paper-global.yml"}}));
  EXPECT_EQ(testing::folder_tree(dir / "mine"), before);
  EXPECT_TRUE(fs::is_symlink(server / "config"));
}

// Another user who can write the server's folder swaps its config folder
// for a link to a folder of the user's while the forwarding secret is
// written again and again: nothing there is written or removed, and no
// copy of the secret lies there. As a thread of this process (the race any
// user can show), and as nobody in each kind of shared folder (root only).
void forwarding_stays_inside(testing::Swapper who, const testing::SharedFolder& shared) {
  SCOPED_TRACE(shared.name);
  TempDir dir;
  const std::filesystem::path server = dir / "server";
  testing::share_folder(server, shared);
  dir.write("mine/paper-global.yml", "my own settings\n");
  testing::expect_writes_stay_inside(
      server, "config", dir / "mine", who, "forwarding-0123", 300,
      [&](testing::FolderSwap&) { return write_paper_forwarding(server, "forwarding-0123").has_value(); });
}

TEST(ServerSetup, APaperForwardingStaysInsideWhileAFolderIsSwappedForALinkOut) {
  forwarding_stays_inside(testing::Swapper::Thread, testing::shared_folders().front());
}

TEST(ServerSetup, APaperForwardingStaysInsideWhileAnotherUserSwapsAFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's swaps need root, to drop to nobody";
  for (const auto& shared : testing::shared_folders()) forwarding_stays_inside(testing::Swapper::OtherUser, shared);
}

// A server's folder moved aside and a link to a folder of the user's put in
// its place: the setup is refused in words, and every file of the user's
// stays as it was.
TEST(ServerSetup, ALinkInTheServersFolderPlaceIsRefused) {
  namespace fs = std::filesystem;
  TempDir dir;
  const fs::path server = dir / "servers/s/server";
  ASSERT_TRUE(write_ops_file(server, {"Alice"}));
  dir.write("mine/ops.json", "my own\n");
  dir.write("mine/server.properties", "motd=mine\n");
  const auto before = testing::folder_tree(dir / "mine");
  fs::rename(server, dir / "aside");
  fs::create_directory_symlink(dir / "mine", server);
  const auto refused = write_server_files(server, "S", Ports{25565, 25575, std::nullopt}, "pw", false, "secret",
                                          "2026-12-27T12:00:00Z", {"Steve"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(core::error_code(refused.error()), "dev_server_folder_moved");
  EXPECT_NE(core::error_user_message(refused.error()).find(server.string() + " is no longer the folder"),
            std::string::npos)
      << core::error_user_message(refused.error());
  EXPECT_EQ(testing::folder_tree(dir / "mine"), before);
}

}  // namespace
}  // namespace varu::dev::sources
