/*
 * Runs the installs against fake GitHub and Modrinth servers in a temporary folder, then checks
 * the files on disk, the notes and the requests sent. The PluginInstall fixture opens the server's
 * folder anew for each install and gathers the notes of a whole test in one object, so tests with
 * several rounds clear the lines in between. Comparing inodes tells a hard link from a copy.
 * PlaceFiles calls the two placing functions directly, and the last tests check that nothing is
 * written through a link leading out of the server's folder, even while the link is being swapped
 * in.
 */
#include "dev/sources/plugin_install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/command_error.h"
#include "core/util/beneath.h"
#include "core/util/hash.h"
#include "dev/records/server_folder_test_support.h"
#include "dev/sources/sources_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev::sources {
namespace {

namespace fs = std::filesystem;
using dev::testing::SourcesBench;
using dev::testing::inode;
using varu::testing::FakeAsset;
using varu::testing::Reply;
using varu::testing::TempDir;

// The fake releases are served under this name and no test here sets another, so it has to match
// the repository the bench's settings name.
constexpr std::string_view kRepo = "varu-launcher/steward";

std::string hex(core::HashKind kind, std::string_view bytes) {
  return core::digest_hex(core::digest_of_bytes(kind, bytes));
}

class PluginInstall : public ::testing::Test {
 protected:
  core::Status steward(std::uint16_t port = 25599) {
    // The server's folder is made if it isn't there, so a test can start without one or remove it
    // between rounds.
    const auto server = VARU_TRY(core::FolderHandle::open_made(server_dir()));
    return install_steward(*bench_.manager, *bench_.manager->net(), server, "plugins", port, bench_.task.handle, made_);
  }
  core::Status plugins(ServerKind kind, std::string_view version, const std::vector<std::string>& ids) {
    const auto server = VARU_TRY(core::FolderHandle::open_made(server_dir()));
    return install_plugins(*bench_.manager, *bench_.manager->net(), server, "plugins", kind, version, ids,
                           bench_.task.handle, made_);
  }
  fs::path server_dir() const { return bench_.dir / "server"; }
  fs::path content() const { return server_dir() / "plugins"; }
  fs::path cached(std::string_view name) const { return bench_.dev_home() / "cache" / "plugins" / name; }
  // A Modrinth version of one file served by the fake, with the given hashes.
  std::string version_json(std::string_view number, std::string_view file, std::string_view hashes,
                           bool primary = true) {
    // Building the JSON also registers the download, so a version described here can be fetched at
    // once. The body is "jar " plus the file name, hence the size of 4 plus the name's length: 21
    // for "worldedit-7.3.jar".
    bench_.modrinth.server().route("/files/" + std::string(file), Reply{.body = "jar " + std::string(file)});
    return fmt::format(R"({{"version_number":"{}","files":[{{"url":"{}","filename":"{}","primary":{},"size":{},"hashes":{}}}]}})",
                       number, bench_.modrinth.server().url("/files/" + std::string(file)), file, primary,
                       4 + file.size(), hashes);
  }
  std::string hashes_of(std::string_view file) {
    // Has to be the same bytes version_json serves; if only one of the two changes, the downloads
    // fail their check.
    const std::string bytes = "jar " + std::string(file);
    return fmt::format(R"({{"sha512":"{}","sha1":"{}"}})", hex(core::HashKind::Sha512, bytes),
                       hex(core::HashKind::Sha1, bytes));
  }

  SourcesBench bench_;
  SourceNotes made_;
  // Refers into `made_`, so it must be declared after it. Clearing it empties only the lines:
  // `made_.not_installed` keeps growing over a test's rounds.
  std::vector<std::string>& notes_ = made_.lines;
};

TEST_F(PluginInstall, StewardFromTheLatestReleaseLinkedFromTheCache) {
  // The client jar is listed first, so taking the first asset without looking at its name would
  // fail the test.
  bench_.github.release(std::string(kRepo), "v1.2.0",
                        {{"steward-client-1.2.0.jar", "client"}, {"steward-server-1.2.0.jar", "server jar bytes"}});
  ASSERT_TRUE(steward(30123));
  EXPECT_TRUE(notes_.empty()) << notes_.front();
  EXPECT_EQ(TempDir::read(content() / "steward-server-1.2.0.jar"), "server jar bytes");
  // The same inode shows a hard link, which needs the cache and the server's folder to share a
  // file system that supports them.
  EXPECT_EQ(inode(content() / "steward-server-1.2.0.jar"), inode(cached("steward-server-1.2.0.jar")));
  // The newline at the end pins the whole number: a port of 301230 wouldn't match.
  EXPECT_NE(TempDir::read(content() / "Steward" / "config.yml").find("  port: 30123\n"), std::string::npos);
  EXPECT_EQ(bench_.stage_code(), "adding");
  EXPECT_FALSE(bench_.github.requests(varu::testing::FakeGithub::release_path(std::string(kRepo))).empty());
}

TEST_F(PluginInstall, StewardProblemsAreNotes) {
  struct Case {
    std::vector<FakeAsset> assets;
    std::string note;
  };
  // The first case fails while choosing, as there is only a client jar, and the second while
  // downloading, as the digest doesn't fit the bytes. The second note is therefore compared only
  // up to the part install_steward writes itself.
  const Case cases[] = {
      {{{"steward-client-1.0.jar", "c"}}, "Steward wasn't installed: Steward's latest release has no server jar."},
      {{{"steward-server-1.0.jar", "s", "sha256:" + std::string(64, '0')}}, "Steward wasn't installed: "},
  };
  for (const auto& c : cases) {
    notes_.clear();
    bench_.github.release(std::string(kRepo), "v1", c.assets);
    // Each round serves a different release, so what an earlier lookup left in this folder is
    // removed first.
    fs::remove_all(bench_.dir / "meta");
    // The call succeeds although nothing was installed; the problem shows only in the notes.
    ASSERT_TRUE(steward());
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_TRUE(notes_[0].starts_with(c.note)) << notes_[0];
    EXPECT_FALSE(fs::exists(content() / "steward-server-1.0.jar"));
    EXPECT_FALSE(fs::exists(cached("steward-server-1.0.jar")));  // the mismatch kept nothing
  }

  // A digest that isn't SHA-256 means none: the jar is fetched unchecked.
  notes_.clear();
  bench_.github.release(std::string(kRepo), "v2", {{"steward-server-2.0.jar", "two", "md5:abc"}});
  fs::remove_all(bench_.dir / "meta");
  ASSERT_TRUE(steward());
  EXPECT_TRUE(notes_.empty());
  EXPECT_EQ(TempDir::read(content() / "steward-server-2.0.jar"), "two");

  notes_.clear();
  fs::remove_all(bench_.dir / "meta");
  // The lookup's own error isn't passed on: choose_steward_jar replaces it with the sentence
  // expected below, which tells the user about the setting.
  bench_.github.route(varu::testing::FakeGithub::release_path(std::string(kRepo)), {Reply{.status = 404}});
  ASSERT_TRUE(steward());
  EXPECT_EQ(notes_, std::vector<std::string>{"Steward wasn't installed: Steward's release couldn't be fetched; set "
                                             "its jar in the dev settings."});
  // Each Steward note above named it among those not installed, this one last.
  ASSERT_EQ(made_.not_installed.size(), 3u);
  EXPECT_EQ(made_.not_installed.back().name, "Steward");
  EXPECT_EQ(made_.not_installed.back().why.code, "steward_unavailable");
}

TEST_F(PluginInstall, StewardJarFromTheSettingsIsCopied) {
  const auto own = bench_.dir.write("build/steward-server-dev.jar", "my build");
  bench_.settings({{"stewardServerJar", own.string()}});
  ASSERT_TRUE(steward());
  EXPECT_TRUE(notes_.empty());
  EXPECT_NE(inode(content() / "steward-server-dev.jar"), inode(own));
  // Rewriting the source would show through a hard link, so the old text below proves that the
  // server has a copy of its own.
  bench_.dir.write("build/steward-server-dev.jar", "rebuilt");
  EXPECT_EQ(TempDir::read(content() / "steward-server-dev.jar"), "my build");

  // A folder or a missing path is a note, and no release is asked for.
  for (const std::string& jar : {(bench_.dir / "build").string(), (bench_.dir / "missing.jar").string()}) {
    notes_.clear();
    bench_.settings({{"stewardServerJar", jar}});
    ASSERT_TRUE(steward());
    EXPECT_EQ(notes_, std::vector<std::string>{
                          "Steward wasn't installed: The Steward jar set in the dev settings doesn't exist."});
  }
  // Counts the requests of the whole test so far, so it has to stand before the round below, which
  // does ask for a release.
  EXPECT_EQ(bench_.github.server().requests().size(), 0u);

  // Spaces only count as unset.
  notes_.clear();
  bench_.settings({{"stewardServerJar", "   "}});
  bench_.github.release(std::string(kRepo), "v1", {{"steward-server-1.0.jar", "released"}});
  ASSERT_TRUE(steward());
  EXPECT_TRUE(notes_.empty());
  EXPECT_EQ(TempDir::read(content() / "steward-server-1.0.jar"), "released");
}

TEST_F(PluginInstall, PluginsByGameVersionWithNotesInOrder) {
  // The map answers queries for a given game version, and the last argument answers those without
  // one. "worldedit" is found by the first query, so its empty last list is never needed.
  bench_.modrinth.project_versions_by_game(
      "worldedit", {{"1.21.4", "[" + version_json("7.3", "worldedit-7.3.jar", hashes_of("worldedit-7.3.jar")) + "]"}},
      "[]");
  // Nothing is listed for 1.21.4, so the first query comes back empty and the second, without a
  // game version, finds 2.0.
  bench_.modrinth.project_versions_by_game(
      "oldplugin", {}, "[" + version_json("2.0", "old-2.0.jar", hashes_of("old-2.0.jar")) + "]");
  bench_.modrinth.project_versions_by_game("nofiles", {{"1.21.4", R"([{"version_number":"1.0","files":[]}])"}}, "[]");
  bench_.modrinth.project_versions_by_game("gone", {}, "[]");
  // A wrong SHA-1 beside the right SHA-512: SHA-512 decides.
  const std::string bytes = "jar both.jar";
  bench_.modrinth.project_versions_by_game(
      "both",
      {{"1.21.4", "[" + version_json("1", "both.jar",
                                     fmt::format(R"({{"sha512":"{}","sha1":"{}"}})",
                                                 hex(core::HashKind::Sha512, bytes), std::string(40, '0'))) +
                      "]"}},
      "[]");

  // "missing" has no answer set up and comes second, so the plugins installed after it show that
  // one failure doesn't stop the loop.
  ASSERT_TRUE(plugins(ServerKind::Paper, "1.21.4", {"worldedit", "missing", "oldplugin", "nofiles", "gone", "both"}));
  // "worldedit" and "both" leave no line, and the others appear in the order they were asked for.
  EXPECT_EQ(notes_, (std::vector<std::string>{
                        "missing wasn't installed: Modrinth has no project \"missing\".",
                        "oldplugin: no version lists Minecraft 1.21.4; installed its newest one",
                        "nofiles wasn't installed: nofiles 1.0 has no file.",
                        "gone wasn't installed: gone has no version for paper/spigot/bukkit.",
                    }));
  // Each plugin left out is named with its error; one installed from an
  // older version isn't among them.
  std::vector<std::string> left;
  for (const auto& n : made_.not_installed) left.push_back(n.name + " " + n.why.code + " " + n.why.message);
  EXPECT_EQ(left, (std::vector<std::string>{"missing dev_plugin_not_found Modrinth has no project \"missing\".",
                                            "nofiles dev_plugin_not_found nofiles 1.0 has no file.",
                                            "gone dev_plugin_not_found gone has no version for paper/spigot/bukkit."}));
  // Covers the direct matches and the one installed from an older version alike: each jar is
  // linked from the cache under the same name.
  for (const char* jar : {"worldedit-7.3.jar", "old-2.0.jar", "both.jar"})
    EXPECT_EQ(inode(content() / jar), inode(cached(jar))) << jar;

  const auto asked = bench_.modrinth.requests("/v2/project/worldedit/version");
  ASSERT_FALSE(asked.empty());
  // Decoded, the loaders are ["paper","spigot","bukkit"]. Comparing the exact target pins their
  // order, the JSON without spaces and the encoding of brackets, quotes and commas.
  EXPECT_EQ(asked[0].target,
            "/v2/project/worldedit/version?loaders=%5B%22paper%22%2C%22spigot%22%2C%22bukkit%22%5D"
            "&game_versions=%5B%221.21.4%22%5D");
}

TEST_F(PluginInstall, KindsDecideLoadersAndRefusals) {
  ASSERT_TRUE(plugins(ServerKind::Vanilla, "1.21.4", {"a", "b"}));
  EXPECT_EQ(notes_, (std::vector<std::string>{"a wasn't installed: Vanilla servers don't load plugins.",
                                              "b wasn't installed: Vanilla servers don't load plugins."}));
  // The kind is tested before a query is built, so no request goes out. The count covers the whole
  // test and has to be checked before the proxy round.
  EXPECT_EQ(bench_.modrinth.total_requests(), 0u);

  // A proxy asks for an empty game version.
  notes_.clear();
  // An id made only of dots is refused before it reaches a request path, where ".." would step up
  // out of /project/.
  ASSERT_TRUE(plugins(ServerKind::Velocity, "3.4.0", {"proxyplugin", ".."}));
  const auto asked = bench_.modrinth.requests("/v2/project/proxyplugin/version");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].target, "/v2/project/proxyplugin/version?loaders=%5B%22velocity%22%5D&game_versions=%5B%22%22%5D");
  // Plugins are handled in order, so the line for the last id is the last line.
  EXPECT_EQ(notes_.back(), "..\u0020wasn't installed: Modrinth has no project \"..\".");
  EXPECT_EQ(modrinth_versions_query("b", "id", ServerKind::Fabric, std::nullopt),
            "b/project/id/version?loaders=%5B%22fabric%22%5D");
}

TEST_F(PluginInstall, AFailingDownloadFailsTheCall) {
  // Only a SHA-1 is given, and it doesn't fit the served bytes, so this also shows that SHA-1 is
  // checked when SHA-512 is absent.
  bench_.modrinth.project_versions_by_game(
      "broken", {{"1.21.4", "[" + version_json("1", "broken.jar", R"({"sha1":")" + std::string(40, 'a') + "\"}") + "]"}},
      "[]");
  auto r = plugins(ServerKind::Paper, "1.21.4", {"broken"});
  ASSERT_FALSE(r);
  // The error's type shows that the call failed on the digest and not on the lookup or the
  // placing. For a Steward jar the same mismatch is only a note.
  EXPECT_TRUE(r.error().get<core::HashMismatchError>()) << r.error().to_string();
  EXPECT_FALSE(fs::exists(content() / "broken.jar"));
}

TEST(PlaceFiles, LinkElseCopyAndReplace) {
  TempDir dir;
  const auto source = dir.write("cache/a.jar", "new");
  // Already stands at the target, so the link made below has to replace it.
  dir.write("server/plugins/a.jar", "old");
  auto opened = core::FolderHandle::open(dir / "server");
  ASSERT_TRUE(opened) << opened.error().to_string();
  const core::FolderHandle& server = *opened;
  ASSERT_TRUE(link_or_copy(server, source, "plugins/a.jar"));
  EXPECT_EQ(inode(dir / "server" / "plugins" / "a.jar"), inode(source));
  // "other" doesn't exist yet; placing the file makes the folder.
  ASSERT_TRUE(copy_into_place(server, source, "other/b.jar"));
  EXPECT_EQ(TempDir::read(dir / "server" / "other" / "b.jar"), "new");
  EXPECT_NE(inode(dir / "server" / "other" / "b.jar"), inode(source));
  // A missing source can be neither linked nor copied.
  auto missing = link_or_copy(server, dir / "nothing", "x.jar");
  ASSERT_FALSE(missing);
  // The error names the place the file was meant for, not just the missing source.
  EXPECT_NE(missing.error().to_string().find("x.jar"), std::string::npos);
  // A plain file where a folder is needed makes the placement fail.
  dir.write("server/file", "");
  EXPECT_FALSE(link_or_copy(server, source, "file/y.jar"));
}

// A content folder, or Steward's folder in it, that is a link leading out
// of the server's folder (to a folder of the user's): the install is
// refused naming the link, and nothing in the folder it leads to changes.
TEST_F(PluginInstall, AFolderLinkedOutOfTheServerIsRefusedNamingTheLink) {
  bench_.modrinth.project_versions_by_game(
      "worldedit", {{"1.21.4", "[" + version_json("7.3", "worldedit-7.3.jar", hashes_of("worldedit-7.3.jar")) + "]"}},
      "[]");
  const auto own = bench_.dir.write("build/steward-server-dev.jar", "my build");
  bench_.settings({{"stewardServerJar", own.string()}});
  struct Case {
    std::string linked;  // from the server's folder
    bool steward;        // Steward installed, else the plugin
    std::string file;    // the one refused, from the link
  };
  // In the first two cases the content folder is the link, so the jar is refused. In the third
  // `plugins` is a real folder: the jar goes in, and it is writing the config that is refused.
  const Case cases[] = {
      {"plugins", false, "worldedit-7.3.jar"},
      {"plugins", true, "steward-server-dev.jar"},
      {"plugins/Steward", true, "config.yml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linked);
    // Removes the previous case's link along with the folder; remove_all deletes a symlink itself
    // and doesn't follow it.
    fs::remove_all(server_dir());
    // Makes only what lies above the link: the server's folder for "plugins", and a real `plugins`
    // for "plugins/Steward".
    fs::create_directories((server_dir() / c.linked).parent_path());
    TempDir mine;
    // These carry the names the installs write, so following the link would overwrite one of them
    // and change the tree compared below.
    mine.write("worldedit-7.3.jar", "my own jar");
    mine.write("config.yml", "my own settings");
    mine.write("Steward/config.yml", "my own settings");
    fs::create_directory_symlink(mine.path(), server_dir() / c.linked);
    const auto before = testing::folder_tree(mine.path());

    const auto refused = c.steward ? steward() : plugins(ServerKind::Paper, "1.21.4", {"worldedit"});
    ASSERT_FALSE(refused);
    const fs::path link = server_dir() / c.linked;
    // The message gives the link's full path, but the refused file from the server's folder, as in
    // "plugins/Steward/config.yml".
    EXPECT_EQ(core::error_user_message(refused.error()),
              fmt::format("{} leads out of the server's folder, so the launcher didn't put {}/{} in it: put a file "
                          "or folder of the server's own there in place of the link, then try again.",
                          link.string(), c.linked, c.file));
    EXPECT_EQ(testing::folder_tree(mine.path()), before);
    // The refusal leaves the link standing: removing it is left to the user, as the message says.
    EXPECT_TRUE(fs::is_symlink(link));
  }
}

// Another user who can write the server's folder swaps its plugins folder,
// or Steward's folder in it, for a link to a folder of the user's while
// Steward and a plugin are installed again and again: nothing in the
// user's folder is written or removed. As a thread of this process (the
// race any user can show), and as nobody in each kind of shared folder
// (root only).
class PluginInstallSwapped : public PluginInstall {
 protected:
  void installs_stay_inside(testing::Swapper who, const testing::SharedFolder& shared, const std::string& swapped) {
    SCOPED_TRACE(fmt::format("{}, {} swapped", shared.name, swapped));
    fs::remove_all(server_dir());
    bench_.modrinth.project_versions_by_game(
        "worldedit", {{"1.21.4", "[" + version_json("7.3", "worldedit-7.3.jar", hashes_of("worldedit-7.3.jar")) + "]"}},
        "[]");
    const auto own = bench_.dir.write("build/steward-server-dev.jar", "my build");
    bench_.settings({{"stewardServerJar", own.string()}});
    testing::share_folder(server_dir(), shared);
    // The folder the swap happens in: the server's own for "plugins", `plugins` for
    // "plugins/Steward". The latter has to be shared as well, or another user couldn't swap
    // anything inside it.
    const fs::path in = (server_dir() / swapped).parent_path();
    if (in != server_dir()) testing::share_folder(in, shared);
    TempDir mine;
    // Files with the names being installed, so a write that went through the link would replace
    // one of them.
    mine.write("worldedit-7.3.jar", "my own jar");
    mine.write("steward-server-dev.jar", "my own jar");
    mine.write("config.yml", "my own settings");
    mine.write("Steward/config.yml", "my own settings");
    testing::expect_writes_stay_inside(
        in, fs::path(swapped).filename().string(), mine.path(), who, "Varu Launcher", 200, [&](testing::FolderSwap&) {
          // Kept in a variable so that the plugin is installed in every round: with steward() as
          // the left side of &&, a refused Steward would skip it.
          const bool placed = steward().has_value();
          return plugins(ServerKind::Paper, "1.21.4", {"worldedit"}).has_value() && placed;
        });
    // A placement refused during a swap comes back as an error, never as a note, so this holds
    // however the race turns out.
    EXPECT_TRUE(notes_.empty()) << notes_.front();
  }
};

TEST_F(PluginInstallSwapped, InstallsStayInsideWhileAFolderIsSwappedForALinkOut) {
  // The swapping thread belongs to this process, so this test runs without root; it uses just the
  // first kind of shared folder.
  for (const std::string swapped : {"plugins", "plugins/Steward"})
    installs_stay_inside(testing::Swapper::Thread, testing::shared_folders().front(), swapped);
}

TEST_F(PluginInstallSwapped, InstallsStayInsideWhileAnotherUserSwapsAFolder) {
  // Without root this test is skipped, and the thread test above is the one that still exercises
  // the race.
  if (::geteuid() != 0) GTEST_SKIP() << "another user's swaps need root, to drop to nobody";
  // Each kind of shared folder is tried with both swapped folders. installs_stay_inside removes
  // the server's folder first, so no run sees the links or jars of the one before.
  for (const auto& shared : testing::shared_folders()) {
    for (const std::string swapped : {"plugins", "plugins/Steward"})
      installs_stay_inside(testing::Swapper::OtherUser, shared, swapped);
  }
}

}  // namespace
}  // namespace varu::dev::sources
