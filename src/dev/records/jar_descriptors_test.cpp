/*
 * Exercises the descriptor parsers on literal texts, and the reading, listing, choosing and
 * installing of jars on ZIP files written into temporary folders. `plugin` builds jars of one
 * entry and `held` opens the folder handle that listing and installing work beneath. The `/proc`
 * check is a pair of tests: one starts this program again in its own mount namespace, and the
 * other does the work there and is skipped elsewhere. Expected names, orders and counts are
 * spelled out, so a change of precedence or order shows up as a failed comparison.
 */
#include "dev/records/jar_descriptors.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/util/beneath.h"
#include "core/util/fs.h"
#include "dev/records/server_folder_test_support.h"
#include "game/zip_test_support.h"
#include "tests/support/child_test.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using game::testing::write_zip;
using game::testing::ZipEntry;
using testing::folder_tree;
using varu::testing::TempDir;

// Writes a jar holding the one entry `descriptor`, makes its parent folders and returns its path.
// An entry name such as `README` gives a valid archive that carries no descriptor.
fs::path plugin(const TempDir& dir, const std::string& rel, const std::string& descriptor, const std::string& content) {
  const auto path = dir / rel;
  fs::create_directories(path.parent_path());
  write_zip(path, {{descriptor, content}});
  return path;
}

// Folds an unreadable jar and a jar without a descriptor into the same empty result. Tests that
// must tell them apart call `read_jar_descriptor` directly.
std::optional<std::string> name_of(const fs::path& jar) {
  auto info = read_jar_descriptor(jar);
  if (!info || !*info) return std::nullopt;
  return (*info)->name;
}

core::FolderHandle held(const fs::path& folder) {
  auto opened = core::FolderHandle::open(folder);
  // A failed EXPECT doesn't end the function, and ASSERT can't be used in one that returns a
  // value. The next line dereferences the result regardless, so the folder has to exist before the
  // call.
  EXPECT_TRUE(opened) << folder;
  return std::move(*opened);
}

std::string area_code(const core::CoreError& e) {
  const auto* a = e.get<core::AreaError>();
  // For another kind of error the full text is returned, so a failed comparison prints what really
  // happened.
  return a ? a->said.code : e.to_string();
}

TEST(PluginJars, NamesFromEveryDescriptorKind) {
  TempDir dir;
  struct Case {
    std::string file, descriptor, content;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"a.jar", "plugin.yml", "name: Alpha\nmain: a.A\n", "Alpha"},
      {"b.jar", "paper-plugin.yml", "name: Beta\n", "Beta"},
      // A proxy plugin is named by its id.
      {"c.jar", "velocity-plugin.json", R"({"id":"gamma","name":"Gamma"})", "gamma"},
      {"d.jar", "fabric.mod.json", R"({"schemaVersion":1,"id":"delta"})", "delta"},
      {"e.jar", "plugin.yml", "[not, a, map]", std::nullopt},
      {"f.jar", "README", "no descriptor", std::nullopt},
      // A YAML descriptor over 1 MiB is scanned up to the cut.
      {"g.jar", "plugin.yml", "name: Big\n#" + std::string((1u << 20) + 10, 'x') + "\n", "Big"},
  };
  // The jars stay in one folder, as the listing further down runs over them all. There `e.jar` and
  // `f.jar` must be absent, having yielded no name.
  for (const auto& c : cases) {
    const auto path = plugin(dir, "plugins/" + c.file, c.descriptor, c.content);
    EXPECT_EQ(name_of(path), c.name) << c.file;
  }
  // The right suffix on something that isn't an archive: the listing must pass over it and still
  // return the jars beside it.
  dir.write("plugins/not-a-zip.jar", "plain text");
  dir.write("plugins/.hidden.jar", "");
  dir.write("plugins/notes.txt", "");
  // This jar has a good descriptor, so its leading dot is the one thing that keeps it out of the
  // list.
  plugin(dir, "plugins/.dot.jar", "plugin.yml", "name: Dot\n");
  fs::create_directories(dir / "plugins" / "folder.jar");
  // The link points to a good jar in the same folder, which shows that it is left out for being a
  // link and not for what it leads to.
  fs::create_symlink(dir / "plugins" / "a.jar", dir / "plugins" / "link.jar");

  const auto folder = held(dir.path());
  std::vector<std::string> listed;
  for (const auto& jar : list_folder_plugins(folder, "plugins")) {
    listed.push_back(jar.file_name + "=" + jar.plugin.name);
    // The path is built on the path of the held folder, so it can be compared with the one made
    // here.
    EXPECT_EQ(jar.path, dir / "plugins" / jar.file_name);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"a.jar=Alpha", "b.jar=Beta", "c.jar=gamma", "d.jar=delta", "g.jar=Big"}));
  // A folder that doesn't exist gives an empty list and no error.
  EXPECT_TRUE(list_folder_plugins(folder, "missing").empty());
}

// Where /proc is missing (a container or a sandbox without it), a server
// folder's jars are still read: this test program runs its case again in
// a mount namespace of its own, an empty /proc mounted over the system's.
constexpr const char* kWithoutProc = "VARU_JARS_WITHOUT_PROC";

TEST(PluginJars, AreListedWhereProcIsMissing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
  // Being root isn't enough, as a container may still forbid new mount namespaces. The command is
  // therefore tried out first with `true`.
  if (std::system("unshare --mount true >/dev/null 2>&1") != 0) GTEST_SKIP() << "unshare --mount is not allowed here";
  // Private propagation keeps the child's mount over `/proc` from reaching the namespace of the
  // system.
  const auto run = varu::testing::run_self("PluginJars.ChildListsWithoutProc", {{kWithoutProc, "1"}},
                                           "unshare --mount --propagation private", 60);
  EXPECT_EQ(run.status, 0) << run.output;
  // Status 0 alone would prove little: a skipped child also exits with 0, and so does a run in
  // which no test matched. The output must show that the case really ran and passed.
  EXPECT_EQ(run.output.find("[  SKIPPED ]"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("[       OK ] PluginJars.ChildListsWithoutProc"), std::string::npos) << run.output;
}

TEST(PluginJars, ChildListsWithoutProc) {
  // In an ordinary run of the program the variable is unset, and the test must stop before it
  // reaches the mount below.
  if (std::getenv(kWithoutProc) == nullptr) GTEST_SKIP() << "runs inside its namespace only";
  TempDir dir;
  plugin(dir, "plugins/a.jar", "plugin.yml", "name: Alpha\n");
  plugin(dir, "plugins/b.jar", "velocity-plugin.json", R"({"id":"beta"})");
  // The handle is opened while `/proc` is still there; the listing below is the part that has to
  // work without it.
  const auto folder = held(dir.path());
  // Bound over `/proc` by the next line, so it has to exist until the unmount.
  const TempDir empty;
  ASSERT_EQ(::mount(empty.path().c_str(), "/proc", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  // Proves that the mount took effect. Otherwise the listing could succeed with the help of
  // `/proc` and the test would show nothing.
  ASSERT_FALSE(fs::exists("/proc/self"));
  std::vector<std::string> listed;
  for (const auto& jar : list_folder_plugins(folder, "plugins"))
    listed.push_back(jar.file_name + "=" + jar.plugin.name);
  // The system's /proc back before the end, for the sanitizers' own reads.
  ASSERT_EQ(::umount2("/proc", MNT_DETACH), 0) << std::strerror(errno);
  // Compared after the unmount, from values collected before it, so a mismatch is reported with
  // `/proc` in place again.
  EXPECT_EQ(listed, (std::vector<std::string>{"a.jar=Alpha", "b.jar=beta"}));
}

TEST(JarDescriptors, YamlLineScan) {
  struct Case {
    std::string text;
    std::optional<std::string> name;
  };
  // In the block text case `name: |` is refused and `  Block` is skipped for its indent, so
  // nothing is left to become the name.
  const Case cases[] = {
      {"name: 'My Plugin' # quoted\n", "My Plugin"},
      {"name: \"Quoted\" # a comment\n", "Quoted"},
      {"name: Plain # a comment\n", "Plain"},
      {"name: Hash#Kept\n", "Hash#Kept"},
      {"name: [Bracket]\n", std::nullopt},
      {"name: |\n  Block\n", std::nullopt},
      {"name:\n", std::nullopt},
      {"name: 'unclosed\n", std::nullopt},
      {"  name: Indented\n", std::nullopt},
      {"name: First\nname: Second\n", "First"},
      // A refused value leaves the key free for a later line.
      {"name: &anchor A\nname: Later\n", "Later"},
      {"# name: Comment\n- name: Item\r\nname: Windows\r\n", "Windows"},
  };
  for (const auto& c : cases) {
    auto info = parse_yaml_descriptor(c.text, DescriptorKind::Bukkit);
    // Comparing optionals lets one line cover both outcomes, a name and no descriptor at all.
    EXPECT_EQ(info ? std::optional(info->name) : std::nullopt, c.name) << c.text;
  }
  // The keys stand in another order than in the struct, the version loses its quotes and the given
  // kind comes back in the result.
  auto full = parse_yaml_descriptor("main: a.b.Main\nversion: '1.2'\nname: P\n", DescriptorKind::Paper);
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (PluginInfo{.name = "P", .version = "1.2", .main = "a.b.Main", .descriptor = DescriptorKind::Paper}));
}

TEST(JarDescriptors, JsonDescriptors) {
  struct Case {
    std::string text;
    DescriptorKind kind;
    std::optional<PluginInfo> info;
  };
  // The `NoId` case depends on its kind: read as Velocity, the same text would give the name. An
  // empty `id` is still a name, unlike a missing one.
  const Case cases[] = {
      // Entry points written as objects give no main, whatever "main" holds.
      {R"({"id":"m","entrypoints":{"server":[{"value":"a.S"}],"main":["a.M"]}})", DescriptorKind::Fabric,
       PluginInfo{.name = "m", .descriptor = DescriptorKind::Fabric}},
      {R"({"id":"m","version":"2","entrypoints":{"main":["a.M"]}})", DescriptorKind::Fabric,
       PluginInfo{.name = "m", .version = "2", .main = "a.M", .descriptor = DescriptorKind::Fabric}},
      {R"({"name":"Proxy","main":"p.P"})", DescriptorKind::Velocity,
       PluginInfo{.name = "Proxy", .main = "p.P", .descriptor = DescriptorKind::Velocity}},
      {R"({"name":"NoId"})", DescriptorKind::Fabric, std::nullopt},
      {R"({"id":""})", DescriptorKind::Fabric, PluginInfo{.name = "", .descriptor = DescriptorKind::Fabric}},
      {R"(["not an object"])", DescriptorKind::Fabric, std::nullopt},
      {R"({"id":)", DescriptorKind::Velocity, std::nullopt},
  };
  // The whole `PluginInfo` is compared, so a wrong version, main class or kind fails as well as a
  // wrong name.
  for (const auto& c : cases) EXPECT_EQ(parse_json_descriptor(c.text, c.kind), c.info) << c.text;
}

TEST(JarDescriptors, BothYamlFilesInOneJarAndTheirLinks) {
  TempDir dir;
  const auto jar = dir / "both.jar";
  // The two files declare different names, so the checks below can tell which was used. The paper
  // entries are written as C, B, A to show that the result follows byte order and not the order of
  // the file.
  write_zip(jar, {{"plugin.yml", "name: FromPlugin\ndepend: [A, '', 5]\n"},
                  {"paper-plugin.yml",
                   "name: FromPaper\ndependencies:\n  server:\n    C: {required: 'false'}\n    B: {required: false}\n"
                   "    A: {}\n"}});
  auto info = read_jar_descriptor(jar);
  ASSERT_TRUE(info && *info);
  // `read_jar_descriptor` tries paper-plugin.yml first, whereas `read_jar_links` below takes its
  // name from plugin.yml.
  EXPECT_EQ((*info)->name, "FromPaper");
  EXPECT_EQ((*info)->descriptor, DescriptorKind::Paper);
  const JarLinks links = read_jar_links(jar);
  EXPECT_EQ(links.name, "FromPlugin");
  // plugin.yml's A and 5, then paper's A and C (B isn't required).
  EXPECT_EQ(links.dependencies, (std::vector<std::string>{"A", "5", "A", "C"}));
  EXPECT_EQ(links.fabric_id, std::nullopt);

  EXPECT_EQ(plugin_yml_depends("depend: Solo\n"), std::vector<std::string>{"Solo"});
  // `softdepend` is another key and adds no required plugin.
  EXPECT_TRUE(plugin_yml_depends("softdepend: [X]\n").empty());
  // An unclosed list fails the YAML reader, which ends in an empty list and not in an error.
  EXPECT_TRUE(plugin_yml_depends("depend: [unclosed\n").empty());
  EXPECT_TRUE(paper_plugin_depends("dependencies:\n  bootstrap:\n    X: {}\n").empty());

  // A, A, B, A from the three sources: adjacent repeats go.
  const auto three = dir / "three.jar";
  // plugin.yml gives A, paper-plugin.yml gives A, and Velocity gives B and A; X is optional and
  // "junk" isn't an object.
  write_zip(three, {{"plugin.yml", "name: P\ndepend: [A]\n"},
                    {"paper-plugin.yml", "name: P\ndependencies:\n  server:\n    A: {}\n"},
                    {"velocity-plugin.json",
                     R"({"id":"v","dependencies":[{"id":"B"},{"id":"X","optional":true},{"id":"A"},"junk"]})"},
                    {"fabric.mod.json", R"({"id":"fab"})"}});
  const JarLinks merged = read_jar_links(three);
  EXPECT_EQ(merged.dependencies, (std::vector<std::string>{"A", "B", "A"}));
  // The Fabric id is filled in although the jar has three other descriptors.
  EXPECT_EQ(merged.fabric_id, "fab");

  // Velocity's name without an id names the plugin but not its links.
  const auto velocity = dir / "velocity.jar";
  write_zip(velocity, {{"velocity-plugin.json", R"({"name":"Named"})"}});
  EXPECT_EQ(name_of(velocity), "Named");
  // Equality with a default `JarLinks` covers the three fields at once.
  EXPECT_EQ(read_jar_links(velocity), JarLinks{});
}

TEST(JarDescriptors, LimitsAndDamagedJars) {
  TempDir dir;
  // A JSON descriptor past 1 MiB can't parse; one of exactly 1 MiB can.
  const std::string head = R"({"id":"big","pad":")";
  // `head` has 19 bytes and the closing quote and brace take 2, so 1,048,555 times "x" brings the
  // text to exactly 1,048,576 bytes.
  const std::string exact = head + std::string(kDescriptorLimit - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), kDescriptorLimit);
  const auto fits = dir / "fits.jar";
  write_zip(fits, {{"fabric.mod.json", exact}});
  EXPECT_EQ(name_of(fits), "big");
  const auto over = dir / "over.jar";
  // One more "x" pushes the closing brace past the limit, and what is read is an object that never
  // ends.
  const std::string longer = head + std::string(kDescriptorLimit - head.size() - 1, 'x') + "\"}";
  ASSERT_EQ(longer.size(), kDescriptorLimit + 1);
  write_zip(over, {{"fabric.mod.json", longer}});
  EXPECT_EQ(name_of(over), std::nullopt);
  // The cut inside a character makes the text unusable.
  const auto cut = dir / "cut.jar";
  // The text up to "#" has 11 bytes, so the filler ends one byte below the limit. The first byte
  // of the two-byte character is the last one read and its second byte is cut off. The name on the
  // first line is lost with the rest.
  write_zip(cut, {{"plugin.yml", "name: Cut\n#" + std::string(kDescriptorLimit - 12, 'x') + "\xc3\xa9"}});
  EXPECT_EQ(name_of(cut), std::nullopt);

  // Not a ZIP: InvalidData naming the jar; a missing file: Io.
  const auto text = dir.write("text.jar", "plain text");
  auto bad = read_jar_descriptor(text);
  ASSERT_FALSE(bad);
  // The kind of error matters here: a file that opens but isn't an archive must differ from one
  // that isn't there.
  EXPECT_TRUE(bad.error().get<core::InvalidDataError>() != nullptr) << bad.error().to_string();
  EXPECT_NE(bad.error().to_string().find("text.jar"), std::string::npos);
  auto missing = read_jar_descriptor(dir / "missing.jar");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().get<core::IoError>() != nullptr) << missing.error().to_string();
  // The same file gives empty links without an error.
  EXPECT_EQ(read_jar_links(text), JarLinks{});
}

TEST(JarDescriptors, DeployableJarSkipsJarsWithoutDescriptor) {
  TempDir dir;
  const auto old_one = plugin(dir, "p/build/libs/app-1.0.jar", "plugin.yml", "name: App\nversion: 1.0\n");
  const auto newest = plugin(dir, "p/build/libs/app-1.1.jar", "README", "nothing");
  // The order comes from this vector and not from file times, so the newest jar has to be put
  // first by hand.
  const std::vector<fs::path> both{newest, old_one};
  auto picked = find_deployable_jar(dir / "p", "build/libs/*.jar", both);
  ASSERT_TRUE(picked) << picked.error().to_string();
  // The newest jar is a readable archive without a descriptor, so the older one wins.
  EXPECT_EQ(picked->jar, old_one);
  EXPECT_EQ(picked->plugin.version, "1.0");

  const std::vector<fs::path> bare{newest};
  auto none = find_deployable_jar(dir / "p", "build/libs/*.jar", bare);
  ASSERT_FALSE(none);
  EXPECT_EQ(area_code(none.error()), "dev_deploy_not_a_plugin");
  // When no jar qualifies, the detail names the first of the list.
  EXPECT_EQ(none.error().get<core::AreaError>()->detail, newest.string());

  // With no jars given, the glob goes into the message as it stands; the function doesn't search
  // the project itself.
  auto empty = find_deployable_jar(dir / "p", "out/*.jar", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(area_code(empty.error()), "dev_deploy_no_jar");
  EXPECT_EQ(empty.error().get<core::AreaError>()->said.english, "No jar matches out/*.jar in this project. Build it first.");
  EXPECT_EQ(empty.error().get<core::AreaError>()->detail, (dir / "p").string());
}

TEST(JarDescriptors, LogProblemsOfNamedPlugins) {
  std::string log;
  // One line more than the 30 that are kept, to show that the cap limits the lines but not the
  // count of errors.
  for (int i = 0; i < 31; ++i) log += "[10:00:00 ERROR]: Error occurred while enabling My.Plugin v1 (Is it up to date?)\n";
  // Matches through the ERROR form, with the name in another case. Its "\r" must be gone from the
  // kept line.
  log += "[10:00:01 ERROR]: [my.plugin] broke\r\n";
  // Matches through the exception form although its level is WARN, so it is kept as a line but not
  // counted as an error.
  log += "[10:00:02 WARN]: [My.Plugin] NullPointerException in onEnable\n";
  log += "[10:00:03 ERROR]: [MyXPlugin] not ours: the dot is literal\n";
  // Counted because "/ERROR]" stands further along in the line, although the line begins with
  // INFO.
  log += "[10:00:04 INFO]: [Server thread/ERROR]: other\n";
  // `Other(` would be an unbalanced group if it weren't quoted, and the whole pattern would be
  // refused.
  const std::vector<std::string> names{"My.Plugin", "Other("};
  const LogProblems p = log_problems(log, names);
  ASSERT_EQ(p.lines.size(), 30u);
  EXPECT_EQ(p.lines.front(), "[10:00:00 ERROR]: Error occurred while enabling My.Plugin v1 (Is it up to date?)");
  // The 31 enable failures and the lines at 10:00:01, 10:00:03 and 10:00:04 make 34.
  EXPECT_EQ(p.errors, 34u);

  // Starts after the 31 repeated lines, which would otherwise use up the cap before the other two
  // forms are reached.
  const LogProblems late = log_problems(log.substr(log.find("[10:00:01")), names);
  EXPECT_EQ(late.lines, (std::vector<std::string>{"[10:00:01 ERROR]: [my.plugin] broke",
                                                  "[10:00:02 WARN]: [My.Plugin] NullPointerException in onEnable"}));
  // Without names no line is kept, yet the errors are still counted.
  const LogProblems unnamed = log_problems(log, {});
  EXPECT_TRUE(unnamed.lines.empty());
  EXPECT_EQ(unnamed.errors, 34u);
}

TEST(PluginJars, InstallReplacesTheOlderJarsOfThePlugin) {
  TempDir dir;
  const auto plugins = dir / "server" / "plugins";
  // The descriptor's name differs from the new one in case, and the file name differs too, so the
  // jar can be found by its descriptor alone.
  plugin(dir, "server/plugins/MyPlugin-1.0.jar", "plugin.yml", "name: myplugin\n");
  const auto server = held(dir / "server");
  plugin(dir, "server/plugins/other.jar", "plugin.yml", "name: Other\n");
  const auto built = plugin(dir, "build/myplugin-1.1.jar", "plugin.yml", "name: MyPlugin\n");

  auto replaced = install_plugin_jar(server, "plugins", built, "MyPlugin");
  ASSERT_TRUE(replaced) << replaced.error().to_string();
  EXPECT_EQ(*replaced, "MyPlugin-1.0.jar");
  EXPECT_FALSE(fs::exists(plugins / "MyPlugin-1.0.jar"));
  EXPECT_TRUE(fs::exists(plugins / "myplugin-1.1.jar"));
  // A jar of another plugin must outlive the replacement.
  EXPECT_TRUE(fs::exists(plugins / "other.jar"));
  EXPECT_EQ(core::folder_paths(plugins).size(), 2u) << "no temporary left";

  // The same file name again is replaced in place and named.
  replaced = install_plugin_jar(server, "plugins", built, "myplugin");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, "myplugin-1.1.jar");
  // Shows that the removal of old jars passes over the target's own name; otherwise the jar just
  // placed would be gone.
  EXPECT_TRUE(fs::exists(plugins / "myplugin-1.1.jar"));

  // A new plugin into a folder that doesn't exist yet.
  const auto fresh = plugin(dir, "build/new.jar", "plugin.yml", "name: New\n");
  // Two levels of the path are missing here, and with nothing to replace the result holds no name.
  replaced = install_plugin_jar(server, "elsewhere/mods", fresh, "New");
  ASSERT_TRUE(replaced) << replaced.error().to_string();
  EXPECT_EQ(*replaced, std::nullopt);
  EXPECT_TRUE(fs::exists(dir / "server" / "elsewhere" / "mods" / "new.jar"));
  // The held folder itself, as an external server's plugins folder is.
  replaced = install_plugin_jar(held(plugins), "", fresh, "New");
  ASSERT_TRUE(replaced) << replaced.error().to_string();
  EXPECT_TRUE(fs::exists(plugins / "new.jar"));

  // A jar that isn't there is an Io error naming it.
  auto missing = install_plugin_jar(server, "plugins", dir / "build" / "gone.jar", "Gone");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("gone.jar"), std::string::npos) << missing.error().to_string();
  // The failed copy must leave nothing under the target name.
  EXPECT_FALSE(fs::exists(plugins / "gone.jar"));

  // A plugins folder that can't be made.
  dir.write("server/blocked", "a file");
  EXPECT_FALSE(install_plugin_jar(server, "blocked/plugins", fresh, "New"));
}

// The server's plugins folder replaced by a link to a folder of the user's
// outside, holding a jar of the same plugin: nothing there is listed,
// written or removed.
TEST(PluginJars, APluginsFolderLeadingOutIsNeitherListedNorWritten) {
  TempDir dir;
  // It has the name of the plugin being installed, so an install that followed the link would find
  // this jar and remove it.
  plugin(dir, "mine/MyPlugin-1.0.jar", "plugin.yml", "name: MyPlugin\n");
  dir.write("mine/notes.txt", "mine");
  fs::create_directories(dir / "server");
  fs::create_symlink(dir / "mine", dir / "server" / "plugins");
  const auto built = plugin(dir, "build/myplugin-1.1.jar", "plugin.yml", "name: MyPlugin\n");
  // Taken before the calls and compared at the end, so a jar added to or removed from the linked
  // folder would show.
  const auto before = folder_tree(dir / "mine");

  const auto server = held(dir / "server");
  // Listing reports a way out as an empty list, while installing must return an error for it.
  EXPECT_TRUE(list_folder_plugins(server, "plugins").empty());
  auto installed = install_plugin_jar(server, "plugins", built, "MyPlugin");
  ASSERT_FALSE(installed);
  EXPECT_EQ(area_code(installed.error()), "dev_leads_out");
  // The message names the path inside the server folder, not the place the link leads to.
  EXPECT_NE(installed.error().to_string().find((dir / "server" / "plugins").string()), std::string::npos)
      << installed.error().to_string();
  EXPECT_EQ(folder_tree(dir / "mine"), before);
}

}  // namespace
}  // namespace varu::dev
