/*
 * Drives the calls that add, save, register and remove workspaces on a manager whose home is a
 * temporary folder. The checks look at the returned value or error, at the files on disk and at
 * the settings the manager holds. Most tests share a fixture that makes folders with a manifest
 * and one server, and a helper that flattens a result into one line, so that code, message and
 * detail are compared together. Many refusals are followed by a look at the disk or at dev.json,
 * because a message alone doesn't show that nothing was written.
 */
#include "dev/workspace/workspace_registration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/command_error.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "dev/host/methods/records.h"
#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/manifest/cloned_project_test_support.h"
#include "dev/process/attached_run.h"
#include "dev/process/run_file.h"
#include "dev/workspace/manager_home_test_support.h"
#include "dev/workspace/settings_change.h"
#include "dev/workspace/workspace_registry.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using testing::TempDir;

// Adds workspace folders and two views of the settings to the `dir` and `manager` of its base. A
// test that uses it makes its own, so no registered folder carries over from one test to the next.
struct Registry : ManagerHome {
  // A workspace folder with a manifest of that id and one server, lobby.
  fs::path workspace(const std::string& rel, const std::string& id) const {
    // The id goes into the YAML unquoted, so it has to be a plain word such as "shop".
    dir.write(rel + "/varu-dev.yml", "version: 1\nid: " + id + "\nservers: {list: [{path: lobby}]}\n");
    dir.write(rel + "/lobby/server.properties", "server-port=25590\n");
    // Canonical, because the tests compare this path as text with the registered folder, and a
    // temporary folder reached through a link would otherwise spell it differently.
    return fs::canonical(dir / rel);
  }
  // The settings file's raw text; comparing it before and after a refused call shows that the call
  // changed nothing in it.
  std::string dev_json() const { return TempDir::read(dir / "dev" / "dev.json"); }
  std::vector<std::string> folders() const { return dev_settings_snapshot(*manager).workspaces; }
};

// Success gives "ok" whatever the value holds. The part after " | " appears only when the error is
// an area error with a detail, as in "dev_server_running: Stop the workspace's servers first. |
// lobby".
std::string outcome(const core::Result<J>& r) {
  if (r) return "ok";
  const auto* area = r.error().get<core::AreaError>();
  return core::error_code(r.error()) + ": " + core::error_user_message(r.error()) +
         (area && area->detail ? " | " + *area->detail : "");
}

TEST(WorkspaceAdd, FindsTheManifestUpToFourFoldersAboveButNotPastARepository) {
  Registry r;
  const fs::path repo = r.workspace("repo", "shop");
  fs::create_directories(repo / "a" / "b" / "c" / "d" / "e");
  // Starts two levels below the manifest. The spaces, tab and newline round the path have to be
  // trimmed before the folder is looked up.
  auto added = add_workspace(*r.manager, "  " + (r.dir / "repo" / "a" / "b").string() + "\t\n");
  ASSERT_TRUE(added) << outcome(added);
  ASSERT_TRUE(added->contains("workspace")) << added->dump();
  EXPECT_FALSE(added->contains("proposal"));
  EXPECT_EQ((*added)["workspace"]["id"], "shop");
  // The root is the folder that holds the manifest, not the deeper folder the call was given.
  EXPECT_EQ((*added)["workspace"]["root"], repo.string());
  EXPECT_EQ((*added)["workspace"]["servers"], J::array({"lobby"}));
  EXPECT_EQ(r.folders(), (std::vector<std::string>{repo.string()}));

  // Five levels down is too far; a repository in between stops the search.
  fs::create_directories(repo / "x" / ".git");
  fs::create_directories(repo / "x" / "y");
  // The first folder lies five levels below the manifest. The second lies only two below it, so
  // there it's the .git in x, not the distance, that ends the search. Both calls still succeed:
  // they answer with a proposal rooted at the folder they were given.
  for (const fs::path& below : {repo / "a" / "b" / "c" / "d" / "e", repo / "x" / "y"}) {
    auto proposed = add_workspace(*r.manager, below.string());
    ASSERT_TRUE(proposed) << outcome(proposed);
    EXPECT_TRUE(proposed->contains("proposal")) << below;
    EXPECT_FALSE(proposed->contains("workspace"));
    EXPECT_EQ((*proposed)["proposal"]["root"], below.string());
  }
  // Still the one folder from the first add, because a proposal registers nothing.
  EXPECT_EQ(r.folders().size(), 1u);

  // Files and missing paths aren't folders.
  const auto file = r.dir.write("file.txt", "");
  for (const std::string& path : {file.string(), (r.dir / "missing").string()}) {
    // The message names the path without the spaces put round it here; `detect_workspace` gets the
    // path bare and has to say the same.
    EXPECT_EQ(outcome(add_workspace(*r.manager, " " + path + " ")),
              "dev_folder_missing: " + path + " isn't a folder.");
    EXPECT_EQ(outcome(detect_workspace(*r.manager, path)), "dev_folder_missing: " + path + " isn't a folder.");
  }
}

TEST(WorkspaceAdd, RegistersAFolderWhoseManifestTheLauncherKeeps) {
  Registry r;
  fs::create_directories(r.dir / "kept" / "1" / "2" / "3");
  r.dir.write("kept/lobby/server.properties", "");
  const std::string kept = fs::canonical(r.dir / "kept").string();
  // The key ends in "/" while `kept` doesn't, so a plain text comparison of the two would miss the
  // entry.
  ASSERT_TRUE(update_dev_settings(*r.manager, J{{"workspaceManifests", {{kept + "/", "id: held\n"}}}}));
  // Three levels below the kept folder: the upward search has to consider manifests held in the
  // settings as well, since no varu-dev.yml exists here.
  auto added = add_workspace(*r.manager, (r.dir / "kept" / "1" / "2" / "3").string());
  ASSERT_TRUE(added) << outcome(added);
  EXPECT_EQ((*added)["workspace"]["id"], "held");
  EXPECT_EQ((*added)["workspace"]["kept"], true);
  EXPECT_EQ(r.folders(), (std::vector<std::string>{kept}));
}

TEST(WorkspaceAdd, AServerKnowsTheGameVersionItsJarNames) {
  Registry r;
  const fs::path root = r.workspace("shop", "shop");
  // The jar is empty and the manifest names no version, so "1.21.4" can only come from the file
  // name; the "232" after it has to be left out.
  r.dir.write("shop/lobby/paper-1.21.4-232.jar", "");
  auto added = add_workspace(*r.manager, root.string());
  ASSERT_TRUE(added) << outcome(added);
  auto lobby = r.manager->registered("lobby");
  ASSERT_TRUE(lobby);
  EXPECT_EQ(lobby->config().version, "1.21.4");
}

// A cloned folder whose varu-dev.yml is a link git made out of it: the save
// writes and makes nothing there, whether it overwrites or not, and says
// the link; asked to write through it, it writes an existing file (the
// link kept, the file its mode) and still makes none, and only once the
// call names that file as confirmed, as the manifest replaces it whole.
TEST(WorkspaceSave, AManifestThatIsALinkOutOfTheFolderIsWrittenOnlyThroughOnRequest) {
  // The flag says whether the link's target exists before the save. It picks the expected error
  // code and ends the case early when there is no file to write through to.
  const std::pair<const char*, bool> cases[] = {
      {".config/other/varu-dev.yml", true}, {".bashrc", true}, {".config/autostart/x.desktop", false}};
  const std::string manifest = "version: 1\nid: w\nservers: {list: [{path: lobby}]}\n";
  for (const auto& [to, exists] : cases) {
    SCOPED_TRACE(to);
    // A fresh manager and clone for each case, so a save that succeeds in one can't register a
    // folder in the next.
    Registry r;
    varu::testing::ClonedProject p({{"varu-dev.yml", to}}, {{"lobby/server.properties", "server-port=25590\n"}});
    ASSERT_FALSE(p.clone.empty()) << p.git_output;
    const auto before = p.home_tree();
    // Overwriting is already allowed here, so the refusal comes from the link and not from a
    // manifest being present.
    const std::string said =
        outcome(save_workspace_manifest(*r.manager, ManifestStore::Folder, true, p.clone.string(), manifest));
    EXPECT_TRUE(
        said.starts_with(std::string(exists ? "dev_link_leads_out_of_project: " : "dev_link_leads_out_to_nothing: ") +
                         (p.clone / "varu-dev.yml").string() + " is a link to " +
                         (fs::canonical(p.home) / to).string() + ", outside the project"))
        << said;
    EXPECT_EQ(p.home_tree(), before);
    EXPECT_TRUE(r.folders().empty());

    // The last argument asks to write through links. No file is confirmed yet, so neither case may
    // change anything, and the link itself has to stay a link.
    auto through = save_workspace_manifest(*r.manager, ManifestStore::Folder, true, p.clone.string(), manifest, true);
    EXPECT_TRUE(fs::is_symlink(p.clone / "varu-dev.yml"));
    if (!exists) {
      // With nothing at the far end, asking to write through changes nothing: the same error comes
      // back and no file is made.
      EXPECT_EQ(outcome(through), said);
      EXPECT_EQ(p.home_tree(), before);
      continue;
    }
    const std::string outside = (fs::canonical(p.home) / to).string();
    EXPECT_EQ(outcome(through), "dev_replace_outside_unconfirmed: " + (p.clone / "varu-dev.yml").string() +
                                    " is a link to " + outside +
                                    ", outside the project: writing through it replaces that file whole, so the "
                                    "launcher wrote nothing until you confirm replacing " +
                                    outside + ".");
    EXPECT_EQ(p.home_tree(), before);
    // The confirmation is the link's resolved target, spelled as the refusal above gave it, and
    // not the path of the link in the project.
    const std::vector<std::string> confirmed{outside};
    through =
        save_workspace_manifest(*r.manager, ManifestStore::Folder, true, p.clone.string(), manifest, true, confirmed);
    ASSERT_TRUE(through) << outcome(through);
    EXPECT_EQ(TempDir::read(p.home / to), manifest);
    struct stat st {};
    ASSERT_EQ(::stat((p.home / to).c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and special bits: a regular file's
    // 0100644 becomes 0644. The target's mode has to survive having its content replaced.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}

// A shared workspace whose place a team member took with a link of theirs
// to another project of the user's: the save, overwriting and through
// links, is refused naming the link and its owner, and the other project's
// manifest stays as it was.
TEST(WorkspaceSave, ALinkOfAnotherUserInTheFoldersPlaceWritesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's link needs root to make";
  Registry r;
  const fs::path mine = r.workspace("mine", "mine");
  fs::create_directories(r.dir / "team");
  fs::create_symlink(mine, r.dir / "team/shop");
  // `lchown` changes the owner of the link itself. `chown` would follow it and give away the
  // `mine` folder instead, so the link would still belong to the user running the test.
  ASSERT_EQ(::lchown((r.dir / "team/shop").c_str(), 65534, 65534), 0);
  const std::string before = TempDir::read(mine / "varu-dev.yml");
  // Overwriting and writing through links are both allowed, which leaves the link's owner as the
  // reason to refuse.
  const std::string said =
      outcome(save_workspace_manifest(*r.manager, ManifestStore::Folder, true, (r.dir / "team/shop").string(),
                                      "version: 1\nid: theirs\nservers: {list: [{path: lobby}]}\n", true));
  // Only the parent is made canonical. Resolving the whole path would follow the link and name
  // `mine`, while the message has to name the link.
  EXPECT_TRUE(
      said.starts_with("dev_project_file_of_another_user: " + (fs::canonical(r.dir / "team") / "shop").string()))
      << said;
  EXPECT_EQ(TempDir::read(mine / "varu-dev.yml"), before);
  EXPECT_TRUE(r.folders().empty());
}

// A workspace in a folder every user can write (one could put a folder of
// their own in its place): the agent set-up, the manifest save and the
// settings save each write nothing there without the user's trust, naming
// the folder; given once, the trust lets the next act go on without it.
TEST(WorkspaceSave, AFolderOthersCanChangeIsWrittenInOnlyWithTheUsersTrust) {
  Registry r;
  fs::create_directories(r.dir / "team/shop/lobby");
  // Set with `chmod` because the umask cuts the mode of a newly made folder. The open folder is
  // the parent of the workspace: without a sticky bit, a user who can write to it can rename or
  // replace `shop`.
  ASSERT_EQ(::chmod((r.dir / "team").c_str(), 0777), 0);
  const fs::path shop = fs::canonical(r.dir / "team/shop");
  // Declares an env file and one setting, so that the settings calls below have a key they can
  // write and a file to put it in.
  const std::string manifest =
      "version: 1\nid: shop\nservers: {list: [{path: lobby}]}\nenv_files: [.env]\nsettings:\n  - {key: MOTD}\n";
  // Expects the refusal's code and, in its message, the path of `team`, the folder that others can
  // write to.
  const auto refused = [&](const std::string& said) {
    EXPECT_TRUE(said.starts_with("dev_folder_others_can_change: ")) << said;
    EXPECT_NE(said.find(fs::canonical(r.dir / "team").string()), std::string::npos) << said;
  };
  const auto agents = agent_setup(*r.manager, shop, false, false);
  ASSERT_FALSE(agents);
  refused(core::error_code(agents.error()) + ": " + core::error_user_message(agents.error()));
  refused(outcome(save_workspace_manifest(*r.manager, ManifestStore::Folder, false, shop.string(), manifest)));
  // The launcher's own store puts nothing into the folder, so this save needs no trust. It also
  // registers the workspace, which the settings calls below look up by its id.
  ASSERT_EQ(outcome(save_workspace_manifest(*r.manager, ManifestStore::Launcher, false, shop.string(), manifest)),
            "ok");
  const auto untrusted = workspace_settings_op(*r.manager, std::string("shop"), {{"MOTD", "hi"}}, false);
  ASSERT_FALSE(untrusted);
  refused(core::error_code(untrusted.error()) + ": " + core::error_user_message(untrusted.error()));
  // Checked after all three refusals, so a file left behind by one of them would raise the count
  // above one.
  EXPECT_EQ(core::list_folder(shop).entries.size(), 1u);  // lobby alone

  // The same change as the refused one; the last argument now gives the trust.
  const auto trusted = workspace_settings_op(*r.manager, std::string("shop"), {{"MOTD", "hi"}}, false, false, true);
  ASSERT_TRUE(trusted) << trusted.error().to_string();
  EXPECT_EQ(TempDir::read(shop / ".env"), "MOTD=hi\n");
  // Exactly the arguments refused at the start of the test. It passes now because the trust given
  // to the settings call was remembered for the folder.
  const auto again = agent_setup(*r.manager, shop, false, false);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_TRUE(fs::exists(shop / ".mcp.json"));
}

TEST(WorkspaceSave, StoresInTheFolderOrTheLauncherAndRegisters) {
  Registry r;
  fs::create_directories(r.dir / "w" / "lobby");
  const std::string root = fs::canonical(r.dir / "w").string();
  const std::string manifest = "version: 1\nid: w\nservers: {list: [{path: lobby}]}\n";

  // The folder: a second save is refused unless it overwrites.
  auto first = save_workspace_manifest(*r.manager, ManifestStore::Folder, false, " " + root + "/ ", manifest);
  ASSERT_TRUE(first) << outcome(first);
  EXPECT_EQ((*first)["id"], "w");
  // The text is stored as given, byte for byte, and not written out again from the parsed
  // manifest.
  EXPECT_EQ(TempDir::read(r.dir / "w" / "varu-dev.yml"), manifest);
  // The refusal doesn't depend on what the new text says: a different manifest is turned away too,
  // and the old one stays.
  EXPECT_EQ(outcome(save_workspace_manifest(*r.manager, ManifestStore::Folder, false, root, "id: other\n")),
            "dev_manifest_exists: " + root + " already has a varu-dev.yml.");
  EXPECT_EQ(TempDir::read(r.dir / "w" / "varu-dev.yml"), manifest);
  EXPECT_EQ(outcome(save_workspace_manifest(*r.manager, ManifestStore::Folder, true, root, manifest + "# two\n")),
            "ok");
  EXPECT_EQ(TempDir::read(r.dir / "w" / "varu-dev.yml"), manifest + "# two\n");
  // The two accepted saves leave a single entry, without the spaces and the "/" that the first
  // call put round the path.
  EXPECT_EQ(r.folders(), (std::vector<std::string>{root}));

  // The launcher: two spellings of one folder keep one entry, the later text.
  fs::create_directories(r.dir / "k" / "lobby");
  fs::create_symlink(r.dir / "k", r.dir / "k-link");
  const std::string k = fs::canonical(r.dir / "k").string();
  ASSERT_EQ(outcome(save_workspace_manifest(*r.manager, ManifestStore::Launcher, false, k, "id: k1\n")), "ok");
  // Overwriting is off here as well, yet the launcher's store takes the newer text, unlike the
  // folder's store above. The link and the "/" have to resolve to the same key as `k`.
  auto second = save_workspace_manifest(*r.manager, ManifestStore::Launcher, false, (r.dir / "k-link").string() + "/",
                                        "id: k1\n# again\n");
  ASSERT_TRUE(second) << outcome(second);
  EXPECT_EQ((*second)["kept"], true);
  // Comparing the whole map catches a second entry under the link's spelling as well as a stale
  // text.
  EXPECT_EQ(dev_settings_snapshot(*r.manager).workspace_manifests,
            (std::map<std::string, std::string>{{k, "id: k1\n# again\n"}}));
  EXPECT_FALSE(fs::exists(r.dir / "k" / "varu-dev.yml"));

  // Nothing is stored for a bad manifest or a missing root.
  const std::string before = r.dev_json();
  // The first text isn't YAML, as its bracket is left open. The next one parses but has a value
  // the manifest doesn't know, since the kinds are matched with their case: `Paper` isn't `paper`.
  EXPECT_TRUE(outcome(save_workspace_manifest(*r.manager, ManifestStore::Launcher, false, k, "servers: [\n"))
                  .starts_with("dev_manifest_invalid: varu-dev.yml isn't valid YAML."));
  EXPECT_TRUE(outcome(save_workspace_manifest(*r.manager, ManifestStore::Launcher, false, k, "run: {kind: Paper}\n"))
                  .starts_with("dev_manifest_invalid: varu-dev.yml isn't valid: unknown variant `Paper`"));
  const std::string missing = (r.dir / "missing").string();
  EXPECT_EQ(outcome(save_workspace_manifest(*r.manager, ManifestStore::Folder, false, missing, manifest)),
            "dev_folder_missing: " + missing + " isn't a folder. | No such file or directory");
  // Covers all three refusals at once; the text kept for `k` has to be the one saved before them.
  EXPECT_EQ(r.dev_json(), before);
  EXPECT_FALSE(fs::exists(r.dir / "missing"));
}

// A text with a mistake is refused naming where it sits, as a loaded
// file's mistake does: its key, line and column.
TEST(WorkspaceSave, AMistakeNamesItsPlace) {
  Registry r;
  fs::create_directories(r.dir / "w");
  const std::string root = fs::canonical(r.dir / "w").string();
  struct Case {
    std::string text;
    std::string params;
  };
  const Case cases[] = {
      {"version: 1\nrun:\n  kind: Paper\n",
       "key=run.kind line=3 column=3 problem=unknown variant `Paper`, expected one of `paper`, `velocity`, "
       "`vanilla`, `fabric`"},
      {"a: b\n  c: d\n", "line=2 column=4 problem=mapping values are not allowed in this context"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto saved = save_workspace_manifest(*r.manager, ManifestStore::Folder, false, root, c.text);
    ASSERT_FALSE(saved);
    EXPECT_EQ(core::error_code(saved.error()), "dev_manifest_invalid");
    // Joins the parameters as name=value in the order the error holds them, so the order is
    // checked too. A value has to be a string or a 64-bit integer; `std::get` throws on another
    // kind and fails the test.
    std::string params;
    for (const auto& p : core::error_params(saved.error())) {
      params += (params.empty() ? "" : " ") + p.name + "=";
      if (const auto* text = std::get_if<std::string>(&p.value))
        params += *text;
      else
        params += std::to_string(std::get<std::int64_t>(p.value));
    }
    EXPECT_EQ(params, c.params);
    EXPECT_FALSE(fs::exists(r.dir / "w" / "varu-dev.yml"));
  }
}

TEST(WorkspaceSave, ConcurrentLauncherSavesKeepEveryEntry) {
  Registry r;
  constexpr int kSaves = 6;
  // Filled before the first thread starts and only read afterwards, so the threads can share it
  // without a lock.
  std::vector<std::string> roots;
  for (int i = 0; i < kSaves; ++i) {
    fs::create_directories(r.dir / ("w" + std::to_string(i)));
    roots.push_back(fs::canonical(r.dir / ("w" + std::to_string(i))).string());
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kSaves; ++i)
    threads.emplace_back([&, i] {
      // Each thread adds a different folder to the same settings. If two saves read the old
      // settings and then both wrote, the later one would drop the other's entry and the counts
      // below would come out under six.
      EXPECT_EQ(outcome(save_workspace_manifest(*r.manager, ManifestStore::Launcher, false, roots[i],
                                                "id: w" + std::to_string(i) + "\n")),
                "ok");
    });
  // Joined before the settings are read, so that the counts cover every save.
  for (auto& t : threads) t.join();
  EXPECT_EQ(dev_settings_snapshot(*r.manager).workspace_manifests.size(), std::size_t{kSaves});
  EXPECT_EQ(r.folders().size(), std::size_t{kSaves});
}

TEST(WorkspaceRegister, OncePerFolderAndOneFolderPerId) {
  Registry r;
  const fs::path shop = r.workspace("shop", "shop");
  ASSERT_EQ(outcome(register_workspace(*r.manager, "  " + shop.string() + " ")), "ok");
  // Registering a folder again is a success that adds no entry, not an error.
  ASSERT_EQ(outcome(register_workspace(*r.manager, shop.string())), "ok");
  EXPECT_EQ(r.folders(), (std::vector<std::string>{shop.string()}));

  const fs::path copy = r.workspace("copy", "shop");
  const std::string before = r.dev_json();
  // The detail names the folder that already has the id, so the user can tell which two workspaces
  // clash.
  EXPECT_EQ(outcome(register_workspace(*r.manager, copy.string())),
            "dev_workspace_exists: Another workspace is called \"shop\". | " + shop.string() +
                " (give this one another `id` in its varu-dev.yml)");
  EXPECT_EQ(r.dev_json(), before);

  // This folder was never made, and the call reports a missing manifest, where `add_workspace`
  // reports a missing folder. The 21 characters are the error code with its colon; the rest of the
  // message isn't compared.
  EXPECT_EQ(outcome(register_workspace(*r.manager, (r.dir / "empty").string())).substr(0, 21),
            "dev_manifest_missing:");
  EXPECT_EQ(r.dev_json(), before);
}

TEST(WorkspaceRemove, ByIdFolderOrLoadedFolderUnlessItsServersRunHere) {
  Registry r;
  const fs::path shop = r.workspace("shop", "shop");
  const auto manifest_file = (shop / "varu-dev.yml").string();
  // Registered by its manifest's file, the loaded folder is the file's folder.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {shop.string(), "shop"}, {shop.string(), shop.string() + "/"}, {manifest_file, shop.string()}};
  for (const auto& [registered, name] : cases) {
    // Writes the list directly, because registering through the usual call wouldn't leave the
    // file's path as the entry.
    ASSERT_TRUE(update_dev_settings(*r.manager, J{{"workspaces", {registered}}}));
    sync_servers(*r.manager, true);
    ASSERT_TRUE(find_workspace(*r.manager, "shop"));
    // Ids are compared with their case. The failed call has to leave the workspace in place for
    // the removal that follows.
    EXPECT_EQ(outcome(remove_workspace(*r.manager, "Shop")), "dev_unknown_workspace: There's no workspace \"Shop\".");
    auto removed = remove_workspace(*r.manager, name);
    ASSERT_TRUE(removed) << name << ": " << outcome(removed);
    EXPECT_TRUE(removed->is_null());
    // The folder has to be gone from the settings and, below, from the loaded list too, without
    // the test running another sync.
    EXPECT_TRUE(r.folders().empty()) << name;
    EXPECT_FALSE(find_workspace(*r.manager, "shop")) << name;
  }

  // A server running outside the host doesn't hold the workspace; one
  // running under the host does.
  ASSERT_EQ(outcome(register_workspace(*r.manager, shop.string())), "ok");
  auto lobby = find_dev_server(*r.manager, "lobby");
  ASSERT_TRUE(lobby);
  // The test's own pid belongs to a live process, so the run counts as running, while the owner is
  // given as another process. That makes it a run outside this host.
  write_run_file((*lobby)->record_folder, RunFile{.pid = static_cast<std::uint32_t>(::getpid()), .owner_pid = 1,
                                                  .started_at = "2026-12-27T10:00:00Z"});
  ASSERT_TRUE(std::holds_alternative<CurrentRunning>(current_run(*r.manager, **lobby)));
  EXPECT_EQ(outcome(remove_workspace(*r.manager, "shop")), "ok");
  ASSERT_EQ(outcome(register_workspace(*r.manager, shop.string())), "ok");
  // Looked up again, as the workspace was removed and registered anew since the last look-up.
  lobby = find_dev_server(*r.manager, "lobby");
  ASSERT_TRUE(lobby);
  LaunchPlan plan{.server_id = "lobby", .seed = next_run_seed(**lobby)};
  // Puts a run under the host by hand, without starting a process; its pid, 4242, is made up.
  install_attached_run(**lobby, new_attached_run(plan, 4242, core::now_rfc3339(), std::chrono::steady_clock::now(),
                                                 (*lobby)->record_folder, false, RunRunning{10}));
  const std::string before = r.dev_json();
  // The refusal lists the running server in its detail, and both the settings and the loaded
  // workspace have to stay.
  EXPECT_EQ(outcome(remove_workspace(*r.manager, "shop")),
            "dev_server_running: Stop the workspace's servers first. | lobby");
  EXPECT_EQ(r.dev_json(), before);
  EXPECT_TRUE(find_workspace(*r.manager, "shop"));
}

TEST(WorkspaceFolders, MatchAnySpellingOfARegisteredFolder) {
  TempDir dir;
  fs::create_directories(dir / "w");
  fs::create_symlink(dir / "w", dir / "link");
  // The folder that matches comes second and the first doesn't exist, so a failed comparison
  // mustn't end the search.
  const std::vector<std::string> folders = {(dir / "other").string(), (dir / "w").string()};
  EXPECT_TRUE(is_workspace_folder(folders, dir / "w/"));
  EXPECT_TRUE(is_workspace_folder(folders, dir / "link"));
  // "w2" begins with "w", so comparing only the start of the path would match it wrongly.
  EXPECT_FALSE(is_workspace_folder(folders, dir / "w2"));
  EXPECT_FALSE(is_workspace_folder({}, dir / "w"));
}

}  // namespace
}  // namespace varu::dev
