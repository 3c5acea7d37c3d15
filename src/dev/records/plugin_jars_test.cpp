/*
 * Checks plugin naming, listing and installing against real zip files written into temporary
 * folders. Each jar is given a single entry, so the descriptor's name and content alone decide the
 * expected result. The install test runs its steps on one folder in sequence, and later steps
 * depend on the jars that earlier ones left there.
 */
#include "dev/records/plugin_jars.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "game/zip_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using game::testing::write_zip;
using varu::testing::TempDir;

// Writes a jar with one entry at `rel` below the temporary folder, making the parent folders
// first, and returns its full path.
std::filesystem::path plugin(const TempDir& dir, const std::string& rel, const std::string& descriptor,
                             const std::string& content) {
  const auto path = dir / rel;
  std::filesystem::create_directories(path.parent_path());
  write_zip(path, {{descriptor, content}});
  return path;
}

TEST(PluginJars, NamesFromEveryDescriptorKind) {
  TempDir dir;
  struct Case {
    std::string file, descriptor, content;
    std::optional<std::string> name;
  };
  // The gamma case has both keys and expects `name` to win over `id`; delta has only `id`. In the
  // last case the name stands on the first line, within the limit, so the empty result shows that
  // an oversized descriptor is refused whole and not read in part.
  const Case cases[] = {
      {"a.jar", "plugin.yml", "name: Alpha\nmain: a.A\n", "Alpha"},
      {"b.jar", "paper-plugin.yml", "name: Beta\n", "Beta"},
      {"c.jar", "velocity-plugin.json", R"({"id":"gamma","name":"Gamma"})", "Gamma"},
      {"d.jar", "fabric.mod.json", R"({"schemaVersion":1,"id":"delta"})", "delta"},
      {"e.jar", "plugin.yml", "[not, a, map]", std::nullopt},
      {"f.jar", "README", "no descriptor", std::nullopt},
      // A descriptor over 1 MiB is unreadable, a bomb included.
      {"g.jar", "plugin.yml", "name: Big\n#" + std::string((1u << 20) + 10, 'x') + "\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto path = plugin(dir, "plugins/" + c.file, c.descriptor, c.content);
    EXPECT_EQ(plugin_name_of_jar(path), c.name) << c.file;
  }
  // These entries each fail a different filter: content that is no zip, a leading dot, another
  // ending. The .dot.jar has a valid descriptor, so only its file name can keep it out, and
  // folder.jar has the right ending but is a directory.
  dir.write("plugins/not-a-zip.jar", "plain text");
  dir.write("plugins/.hidden.jar", "");
  dir.write("plugins/notes.txt", "");
  plugin(dir, "plugins/.dot.jar", "plugin.yml", "name: Dot\n");
  std::filesystem::create_directories(dir / "plugins" / "folder.jar");

  std::vector<std::string> listed;
  for (const auto& jar : list_plugin_jars(dir / "plugins")) listed.push_back(jar.file_name + "=" + jar.plugin_name);
  // The jars e, f and g are regular files with the right ending, and are absent only because they
  // have no readable name.
  EXPECT_EQ(listed, (std::vector<std::string>{"a.jar=Alpha", "b.jar=Beta", "c.jar=Gamma", "d.jar=delta"}));
  EXPECT_TRUE(list_plugin_jars(dir / "missing").empty());
}

TEST(PluginJars, InstallReplacesTheOlderJarsOfThePlugin) {
  TempDir dir;
  const auto plugins = dir / "server" / "plugins";
  plugin(dir, "server/plugins/myplugin-1.0.jar", "plugin.yml", "name: MyPlugin\n");
  plugin(dir, "server/plugins/other.jar", "plugin.yml", "name: Other\n");
  // The plugin is spelled MyPlugin in the installed jar, myplugin in the built one and MYPLUGIN in
  // the call, so the match has to ignore case.
  const auto built = plugin(dir, "build/myplugin-1.1.jar", "plugin.yml", "name: myplugin\n");

  auto replaced = install_plugin_jar(plugins, built, "MYPLUGIN");
  ASSERT_TRUE(replaced) << replaced.error().to_string();
  EXPECT_EQ(*replaced, "myplugin-1.0.jar");
  EXPECT_FALSE(std::filesystem::exists(plugins / "myplugin-1.0.jar"));
  EXPECT_TRUE(std::filesystem::exists(plugins / "myplugin-1.1.jar"));
  EXPECT_TRUE(std::filesystem::exists(plugins / "other.jar"));
  EXPECT_FALSE(std::filesystem::exists(plugins / ".myplugin-1.1.jar.varu-tmp"));

  // The same file name again is replaced in place and named.
  replaced = install_plugin_jar(plugins, built, "myplugin");
  // Now the only match is the target itself: it is reported as replaced, yet must survive the
  // removal of old jars.
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, "myplugin-1.1.jar");
  EXPECT_TRUE(std::filesystem::exists(plugins / "myplugin-1.1.jar"));

  // A new plugin into a folder that doesn't exist yet.
  const auto fresh = plugin(dir, "build/new.jar", "plugin.yml", "name: New\n");
  replaced = install_plugin_jar(dir / "elsewhere" / "plugins", fresh, "New");
  ASSERT_TRUE(replaced);
  // An empty optional inside a successful result means that nothing was replaced, as distinct from
  // a failure.
  EXPECT_EQ(*replaced, std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere" / "plugins" / "new.jar"));

  // A jar that isn't there is an Io error naming the temporary file.
  auto missing = install_plugin_jar(plugins, dir / "build" / "gone.jar", "Gone");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find(".gone.jar.varu-tmp"), std::string::npos) << missing.error().to_string();

  // A plugins folder that can't be made.
  dir.write("blocked", "a file");
  // The jar `fresh` exists, so the failure can only come from making a folder below a regular
  // file.
  EXPECT_FALSE(install_plugin_jar(dir / "blocked" / "plugins", fresh, "New"));
}

}  // namespace
}  // namespace varu::dev
