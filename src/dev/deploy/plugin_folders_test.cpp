/*
 * Checks against real folders, links and jars how a plugins folder is listed, how one jar is
 * replaced, and which step a server takes for a new build. The file tests work in a temporary
 * workspace and go through held folders, so a link that leads out shows up as an empty listing or
 * a refusal. Expected targets are compared as canonical paths, because a link's end is reported
 * with its folder made canonical. The choice of step touches no files and is checked as a table of
 * inputs and the step wanted.
 */
#include "dev/deploy/plugin_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/command_error.h"
#include "core/util/fs.h"
#include "dev/deploy/deploy_test_support.h"
#include "dev/records/server_folder.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using deploy_testing::plugin_jar;
using varu::testing::TempDir;

// Covers each kind of entry in one folder: a plain file, a direct link, a chain, a loop and a link
// to nothing. The checks by index rely on the sorted order, which the comparison of names pins
// first.
TEST(PluginFolders, EntriesLeadWhereTheirLinksGo) {
  TempDir t;
  const fs::path folder = t / "server/plugins";
  const fs::path shared = plugin_jar(t / "shared/chat.jar", "Chat");
  plugin_jar(folder / "a.jar", "A");
  fs::create_symlink(shared, folder / "b.jar");
  // The suffix is compared with its case, so this file is missing from the names expected below.
  t.write("server/plugins/c.JAR", "");
  fs::create_directories(t / "hop");
  // A relative link counts from the folder the link lies in: "../shared/chat.jar" seen from hop
  // leads to shared/chat.jar.
  fs::create_symlink("../shared/chat.jar", t / "hop/one.jar");
  fs::create_symlink(t / "hop/one.jar", folder / "chain.jar");
  // The two links lead to each other, so following them ends only at the limit on hops.
  fs::create_symlink(folder / "loop2.jar", folder / "loop1.jar");
  fs::create_symlink(folder / "loop1.jar", folder / "loop2.jar");
  // The folder "gone" doesn't exist, so it can't be made canonical. Cleaning the text drops "."
  // and the pair "x/..", which leaves gone/missing.jar.
  fs::create_symlink(t / "gone/./x/../missing.jar", folder / "dangling.jar");

  const fs::path real_folder = fs::canonical(folder);
  const fs::path real_shared = fs::canonical(shared);
  // `DeployFolders` keeps a reference to this vector, so it has to be a named object that outlives
  // `held`; a temporary would dangle. With no servers in it, the workspace is the folder that
  // paths are held by.
  const std::vector<DeployServer> no_servers;
  DeployFolders held(t.path(), no_servers);
  const auto entries = list_plugin_folder(held, folder);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.path.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"a.jar", "b.jar", "chain.jar", "dangling.jar", "loop1.jar", "loop2.jar"}));
  EXPECT_EQ(entries[0].target, real_folder / "a.jar");
  EXPECT_FALSE(entries[0].is_link);
  EXPECT_EQ(entries[1].target, real_shared);
  EXPECT_TRUE(entries[1].is_link);
  EXPECT_EQ(entries[2].target, real_shared);                   // followed to its end
  EXPECT_EQ(entries[3].target, (t / "gone/missing.jar").lexically_normal());  // cleaned
  // Just the folder is compared, since which of the two names the walk stops at depends on the hop
  // limit.
  EXPECT_EQ(entries[4].target.parent_path(), real_folder);    // a loop stops
  EXPECT_TRUE(list_plugin_folder(held, t / "nope").empty());
  // A plugins folder that leads out of the folder it lies in is listed as
  // none: the listing goes through that held folder, never by the path.
  varu::testing::TempDir outside;
  plugin_jar(outside / "theirs.jar", "Theirs");
  fs::create_directory_symlink(outside.path(), t / "server/linked");
  EXPECT_TRUE(list_plugin_folder(held, t / "server/linked").empty());
  // Read for a deploy, that folder is refused in the leads-out words, never
  // taken for a folder without the plugin; a missing one is still none.
  const auto refused = read_plugin_folder(held, t / "server/linked");
  ASSERT_FALSE(refused);
  EXPECT_EQ(core::error_code(refused.error()), "dev_leads_out");
  EXPECT_EQ(core::error_user_message(refused.error()),
            (t / "server/linked").string() +
                " leads out of the server's folder, so the launcher didn't look for jars in server/linked: put a file "
                "or folder of the server's own there in place of the link, then try again.");
  // A missing folder is a success with no entries, unlike the refusal above, so a caller can tell
  // "no plugin here" from "couldn't look".
  const auto missing = read_plugin_folder(held, t / "nope");
  ASSERT_TRUE(missing) << missing.error().to_string();
  EXPECT_TRUE(missing->empty());

  EXPECT_TRUE(folder_links_any(entries, std::vector{real_shared}));
  // The whole target has to match: a path in the same folder that no entry leads to isn't enough.
  EXPECT_FALSE(folder_links_any(entries, std::vector{real_folder / "zzz.jar"}));
  EXPECT_FALSE(folder_links_any({}, std::vector{real_shared}));

  // The glob is held against the file name, not the plugin name inside the jar, and
  // "plugman-2.3.jar" fits "PlugMan*.jar" because case is ignored.
  plugin_jar(folder / "plugman-2.3.jar", "PlugManX");
  EXPECT_TRUE(folder_has_jar(list_plugin_folder(held, folder), "PlugMan*.jar"));
  // `entries` was listed before that jar was added, so it still has no match.
  EXPECT_FALSE(folder_has_jar(entries, "PlugMan*.jar"));
  // A glob with an unclosed bracket matches nothing instead of failing.
  EXPECT_FALSE(folder_has_jar(entries, "[bad"));
}

TEST(PluginFolders, AJarIsReplacedByOneRenameThroughTheHeldFolder) {
  TempDir t;
  const fs::path folder = t / "server/plugins";
  const fs::path built = plugin_jar(t / "build/p-1.1.jar", "P", {}, 0, "new");
  const fs::path old = plugin_jar(folder / "p-1.0.jar", "P");
  // The handle is on the server's folder, one level above plugins, so a plugins folder swapped for
  // a link is still seen as a step leading out.
  auto server = core::FolderHandle::open(t / "server");
  ASSERT_TRUE(server);
  // The names differ here, so the old jar has to be removed as a separate step after the new one
  // is in place.
  ASSERT_TRUE(replace_jar_file(*server, {.existing = old, .built = built, .destination = folder / "p-1.1.jar"}));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(TempDir::read(folder / "p-1.1.jar"), TempDir::read(built));
  EXPECT_EQ(core::list_folder(folder).entries.size(), 1u) << "no temporary left";

  // A link is replaced by a file; its target stays as it was.
  const fs::path shared = plugin_jar(t / "shared/p.jar", "P");
  const std::string shared_bytes = TempDir::read(shared);
  fs::create_symlink(shared, folder / "p.jar");
  // Existing jar and destination are the same path. The removal must be skipped in this case, or
  // it would delete the jar just placed.
  ASSERT_TRUE(
      replace_jar_file(*server, {.existing = folder / "p.jar", .built = built, .destination = folder / "p.jar"}));
  EXPECT_FALSE(fs::is_symlink(folder / "p.jar"));
  EXPECT_EQ(TempDir::read(shared), shared_bytes);

  // The plugins folder a link out: refused naming it, nothing written or
  // removed where it leads.
  fs::remove_all(folder);
  // The link takes the name of the removed folder, so plugins/p.jar now reaches the shared jar by
  // path, and a replacement done by path would change it.
  fs::create_directory_symlink(t / "shared", folder);
  const auto refused =
      replace_jar_file(*server, {.existing = folder / "p.jar", .built = built, .destination = folder / "p-1.1.jar"});
  ASSERT_FALSE(refused);
  // The refusal names the new jar, p-1.1.jar, and not p.jar: the destination is tried before the
  // existing jar is touched.
  EXPECT_EQ(core::error_user_message(refused.error()),
            core::error_user_message(leads_out_error(*server, "plugins/p-1.1.jar", "put plugins/p-1.1.jar in it")));
  EXPECT_EQ(TempDir::read(shared), shared_bytes);
  // One entry means that neither the new jar nor a temporary copy was left behind the link.
  EXPECT_EQ(core::list_folder(t / "shared").entries.size(), 1u);
}

TEST(PluginFolders, ReloadMethodsAndTheirWords) {
  // The order matters: the first method that a server offers becomes its plan, so Steward comes
  // before PlugMan.
  EXPECT_EQ(reload_methods({}), (std::vector<ReloadVia>{ReloadSteward{}, ReloadPlugman{}}));
  // A list that is set but empty stays empty and doesn't fall back to the defaults; this is how a
  // workspace says that it never reloads.
  EXPECT_TRUE(reload_methods({.reload = std::vector<ReloadVia>{}}).empty());
  EXPECT_EQ(describe_reload_method(ReloadSteward{}), "Steward's server_reload_plugin");
  EXPECT_EQ(describe_reload_method(ReloadPlugman{}), "PlugManX");
  EXPECT_EQ(describe_reload_method(ReloadPlugman{.jar = "Reloader*.jar"}), "Reloader*.jar");
  EXPECT_EQ(describe_reload_method(ReloadPlugman{.jar = ""}), "");
  EXPECT_EQ(describe_reload_method(ReloadRestart{}), "restart");
}

// The cases pin which rule wins when several apply, along with the exact reason shown.
TEST(PluginFolders, TheStepEachServerTakes) {
  const std::vector<ReloadVia> defaults{ReloadSteward{}, ReloadPlugman{}};
  const std::vector<ReloadVia> restart_only{ReloadRestart{}};
  const std::vector<ReloadVia> none{};
  // The dependency is written "mine" while the plugin is "Mine", so a match here shows that case
  // is ignored.
  const std::vector<JarLinks> other_needs_mine{{.dependencies = {"mine"}, .name = "Other"}};
  const std::vector<JarLinks> nameless_needs_mine{{.dependencies = {"Mine"}}};
  // One row of the table. The lists are pointers so that rows can share them; a null `dependents`
  // stands for a server whose jars link to nothing, while `methods` has to be set.
  struct Case {
    std::string what;
    std::optional<DeployMode> mode;
    bool renamed = false;
    std::vector<std::string> no_reload;
    std::optional<ReloadVia> plan;
    bool proxy = false;
    const std::vector<ReloadVia>* methods;
    const std::vector<JarLinks>* dependents = nullptr;
    ReloadStep want;
  };
  const ReloadVia steward = ReloadSteward{};
  // Force wins even over a rename, and a rename wins over an asked reload. An asked reload or
  // restart then skips the remaining checks and carries no reason: "reload asked" gives Reload
  // although the plugin is in `no_reload`, nothing is offered and the server is a proxy. With no
  // mode given, `no_reload` is named before the proxy rule, and the reason spells the plugin as in
  // `names` ("Mine"), not as in the list ("mine").
  const std::vector<Case> cases = {
      {"force", DeployMode::Force, true, {"Mine"}, std::nullopt, true, &defaults, nullptr, {DeployMode::Force}},
      {"renamed", std::nullopt, true, {}, steward, false, &defaults, nullptr,
       {DeployMode::Setup, "the jar was renamed, the server links the old name"}},
      {"reload asked, renamed", DeployMode::Reload, true, {}, steward, false, &defaults, nullptr,
       {DeployMode::Setup, "the jar was renamed, the server links the old name"}},
      {"restart asked", DeployMode::Restart, false, {"Mine"}, steward, false, &defaults, nullptr, {DeployMode::Restart}},
      {"reload asked", DeployMode::Reload, false, {"Mine"}, std::nullopt, true, &defaults, nullptr,
       {DeployMode::Reload}},
      {"nothing offered", std::nullopt, false, {}, std::nullopt, false, &defaults, nullptr,
       {DeployMode::Restart, "no Steward's server_reload_plugin or PlugManX on it"}},
      {"empty list", std::nullopt, false, {}, std::nullopt, false, &none, nullptr,
       {DeployMode::Restart, "it never reloads (deploy.plugins.reload)"}},
      {"restart only", std::nullopt, false, {}, ReloadVia{ReloadRestart{}}, false, &restart_only, nullptr,
       {DeployMode::Restart, "it never reloads (deploy.plugins.reload)"}},
      {"proxy", std::nullopt, false, {}, steward, true, &defaults, nullptr,
       {DeployMode::Restart, "proxies can't reload plugins"}},
      {"proxy, no_reload first", std::nullopt, false, {"mine"}, steward, true, &defaults, nullptr,
       {DeployMode::Restart, "Mine doesn't survive a reload"}},
      {"dependent", std::nullopt, false, {}, steward, false, &defaults, &other_needs_mine,
       {DeployMode::Restart, "Other depends on Mine"}},
      {"nameless dependent", std::nullopt, false, {}, steward, false, &defaults, &nameless_needs_mine,
       {DeployMode::Restart, "a plugin depends on Mine"}},
      {"reload", std::nullopt, false, {"Else"}, steward, false, &defaults, nullptr, {DeployMode::Reload}},
  };
  const std::vector<std::string> names{"Mine"};
  for (const auto& c : cases) {
    const std::vector<JarLinks> no_links;
    EXPECT_EQ(choose_reload_step(c.mode, c.renamed, names, c.no_reload, c.plan, c.proxy, *c.methods,
                                 c.dependents ? *c.dependents : no_links),
              c.want)
        << c.what;
  }
  // A later name in `no_reload` wins over a dependent found for an earlier one.
  const std::vector<std::string> two{"Mine", "Fragile"};
  const std::vector<std::string> fragile{"fragile"};
  // "Other" depends on "Mine", the first name, yet the reason is about "Fragile": the names are
  // all held against `no_reload` before a dependent is reported.
  EXPECT_EQ(choose_reload_step(std::nullopt, false, two, fragile, steward, false, defaults, other_needs_mine),
            (ReloadStep{DeployMode::Restart, "Fragile doesn't survive a reload"}));
}

}  // namespace
}  // namespace varu::dev
