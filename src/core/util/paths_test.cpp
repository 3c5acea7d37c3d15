/*
 * Pins down which folder `data_root` picks, what ids turn into as path components, and what
 * `ensure_data_layout` leaves on disk. The root tests change this process's environment through
 * `EnvScope`, which puts the old values back when the scope ends, so one case can't leak into the
 * next. The builder tests compare paths under a made-up root "/d", since builders touch no disk.
 * The layout tests work in a `TempDir` and look at the real folders.
 */
#include "core/util/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {
namespace fs = std::filesystem;
using varu::testing::TempDir;

// Sets or unsets one environment variable for a scope and restores it after.
class EnvScope {
 public:
  // The old value is copied before the change, because the pointer from `getenv` may not survive
  // `setenv`. A variable that was unset leaves `old_` empty, which differs from one set to "".
  EnvScope(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvScope() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Held as a bare pointer, so the name must outlive the scope; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataRoot, ChoosesTheFolderByEnvironment) {
  const std::string app(kAppIdentifier);
  struct Case {
    std::optional<std::string> launcher_home, xdg, home;
    std::string want;
  };
  // The rows follow the order of choice. An empty launcher home falls through to "/xdg", and a
  // relative or empty XDG folder falls through to "/h/.local/share", while a relative launcher
  // home is kept as it stands.
  const Case cases[] = {
      {"/custom/home", "/xdg", "/h", "/custom/home"},
      {"rel/data", "/xdg", "/h", "rel/data"},
      {"", "/xdg", "/h", "/xdg/" + app},
      {std::nullopt, "relative/xdg", "/h", "/h/.local/share/" + app},
      {std::nullopt, "", "/h", "/h/.local/share/" + app},
      {std::nullopt, std::nullopt, "/h", "/h/.local/share/" + app},
  };
  for (const Case& c : cases) {
    EnvScope a("VARU_LAUNCHER_HOME", c.launcher_home);
    EnvScope b("XDG_DATA_HOME", c.xdg);
    EnvScope d("HOME", c.home);
    auto root = data_root();
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, fs::path(c.want));
  }
}

TEST(DataRoot, EmptyHomeFallsBackToTheUserDatabase) {
  EnvScope a("VARU_LAUNCHER_HOME", std::nullopt);
  EnvScope b("XDG_DATA_HOME", std::nullopt);
  EnvScope d("HOME", "");
  auto root = data_root();
  ASSERT_TRUE(root);
  // The account's home differs between machines, so the test checks the shape of the path and not
  // one fixed folder.
  EXPECT_TRUE(root->is_absolute());
  EXPECT_EQ(root->filename(), fs::path(std::string(kAppIdentifier)));
  EXPECT_EQ(root->parent_path().filename(), "share");
}

TEST(SafePathSegment, Table) {
  struct Case {
    std::string_view id;
    std::string_view want;
  };
  // The NUL case gives its length of 3, since a view built from the bare literal would end at "a"
  // and pass as a valid id.
  const Case cases[] = {
      {"", "_invalid"},           {".", "_invalid"},         {"..", "_invalid"},
      {"a/b", "_invalid"},        {"a\\b", "_invalid"},      {"c:", "_invalid"},
      {std::string_view("a\0b", 3), "_invalid"},             {"/", "_invalid"},
      {"...", "..."},             {".hidden", ".hidden"},    {"1.21.4", "1.21.4"},
      {"_invalid", "_invalid"},   {"Größe ✓", "Größe ✓"},    {"UPPER case", "UPPER case"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_path_segment(c.id), c.want) << c.id;
}

TEST(Paths, Builders) {
  Paths p{"/d"};
  struct Case {
    fs::path got;
    std::string_view want;
  };
  // The object prefix counts characters, not bytes: "a\xC3\xA9" is three bytes but two characters,
  // so its prefix is the whole name. A refused hash is replaced first and cut afterwards, which
  // gives "_i" for "a/b".
  const Case cases[] = {
      {p.version_dir("1.21"), "/d/store/versions/1.21"},
      {p.version_jar_path("1.21"), "/d/store/versions/1.21/1.21.jar"},
      {p.version_jar_path("../x"), "/d/store/versions/_invalid/_invalid.jar"},
      {p.asset_index_path("17"), "/d/store/assets/indexes/17.json"},
      {p.asset_index_path(".."), "/d/store/assets/indexes/_invalid.json"},
      {p.store_natives_dir("1.8.9"), "/d/store/natives/1.8.9"},
      {p.asset_object_path("0123456789abcdef0123456789abcdef01234567"),
       "/d/store/assets/objects/01/0123456789abcdef0123456789abcdef01234567"},
      {p.asset_object_path("a"), "/d/store/assets/objects/a/a"},
      {p.asset_object_path("ab"), "/d/store/assets/objects/ab/ab"},
      {p.asset_object_path("a\xC3\xA9"), "/d/store/assets/objects/a\xC3\xA9/a\xC3\xA9"},
      {p.asset_object_path("a/b"), "/d/store/assets/objects/_i/_invalid"},
      // A hash starting with ".." must not make its prefix the parent folder.
      {p.asset_object_path("..abc"), "/d/store/assets/objects/_invalid/..abc"},
      {p.instance_dir("my-pack"), "/d/instances/my-pack"},
      {p.instance_dir("a:b"), "/d/instances/_invalid"},
      {p.java_dir("java-runtime-delta"), "/d/java/java-runtime-delta"},
      {p.libraries_dir(), "/d/store/libraries"},
      {p.asset_indexes_dir(), "/d/store/assets/indexes"},
      {p.asset_objects_dir(), "/d/store/assets/objects"},
      {p.log_configs_dir(), "/d/store/assets/log_configs"},
      {instance_downloads_dir(p.instance_dir("x")), "/d/instances/x/minecraft/downloads"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, fs::path(c.want));
}

TEST(Paths, LibraryPathStaysInTheStore) {
  Paths p{"/d"};
  EXPECT_EQ(p.library_path("org/ow2/asm/asm/9.7/asm-9.7.jar").value(),
            fs::path("/d/store/libraries/org/ow2/asm/asm/9.7/asm-9.7.jar"));
  // One path each that climbs out, is absolute, is empty or holds a backslash.
  for (std::string_view bad : {"../../settings.json", "/etc/passwd", "", "a\\b"}) {
    auto r = p.library_path(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is<InvalidInputError>());
  }
}

TEST(EnsureDataLayout, CreatesTheTreeAndIsIdempotent) {
  TempDir tmp;
  Paths p{tmp / "root"};
  ASSERT_TRUE(ensure_data_layout(p));
  // The empty entry stands for the root itself.
  for (const char* dir : {"", "meta", "store/libraries", "store/assets/indexes", "store/assets/objects",
                          "store/assets/log_configs", "store/versions", "store/natives", "java", "instances",
                          "cache", "logs"})
    EXPECT_TRUE(fs::is_directory(p.root / dir)) << dir;
  // A file written between the two runs shows that the second accepts the existing folders and
  // keeps their contents.
  tmp.write("root/logs/launcher.log", "keep");
  ASSERT_TRUE(ensure_data_layout(p));
  EXPECT_EQ(TempDir::read(p.root / "logs/launcher.log"), "keep");
}

TEST(EnsureDataLayout, StopsAtTheFirstFolderThatFails) {
  TempDir tmp;
  Paths p{tmp / "root"};
  // A plain file where a folder belongs makes that one step fail.
  tmp.write("root/store/versions", "not a folder");
  auto r = ensure_data_layout(p);
  ASSERT_FALSE(r);
  const auto* io = r.error().get<IoError>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->path, p.versions_dir());
  // The log_configs folder comes before versions in the walk, natives and logs after it, so these
  // checks fix both the order and the stop.
  EXPECT_TRUE(fs::is_directory(p.log_configs_dir()));
  EXPECT_FALSE(fs::exists(p.natives_dir()));
  EXPECT_FALSE(fs::exists(p.logs_dir()));
}

}  // namespace
}  // namespace varu::core
