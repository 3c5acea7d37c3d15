#include "game/java/runtime_store.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <utility>

#include "core/json/sample_file_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::game::java {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

RuntimeMarker mojang_marker(std::string sha1 = "aaaa", std::string platform = "linux") {
  return {.component = "java-runtime-delta", .platform = std::move(platform), .version_name = "21.0.3",
          .manifest_sha1 = std::move(sha1), .installed_at = "2026-01-01T00:00:00Z", .major = 21, .arch = "x86_64"};
}

void put_runtime(const fs::path& dir, const RuntimeMarker& m) {
  fs::create_directories(dir / "bin");
  auto json = runtime_marker_json(m);
  ASSERT_TRUE(json);
  std::ofstream(dir / kMarkerFile) << *json;
  std::ofstream(dir / "bin/java") << "#!/bin/sh\n";
}

struct Store {
  TempDir dir;
  core::Paths paths{dir.path()};
  fs::path java() const { return paths.java_root(); }
};

TEST(RuntimeMarker, WritesFieldsInOrderAndReadsLeniently) {
  auto bare = runtime_marker_json(mojang_marker());
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare,
            "{\n  \"component\": \"java-runtime-delta\",\n  \"platform\": \"linux\",\n  \"version_name\": \"21.0.3\",\n"
            "  \"manifest_sha1\": \"aaaa\",\n  \"installed_at\": \"2026-01-01T00:00:00Z\",\n  \"major\": 21,\n"
            "  \"arch\": \"x86_64\"\n}");
  RuntimeMarker full = mojang_marker("");
  full.vendor = "eclipse";
  full.release_name = "jdk-21.0.3+9";
  full.checksum = "ABCD";
  auto text = runtime_marker_json(full);
  ASSERT_TRUE(text);
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 11);
  EXPECT_LT(text->find("checksum"), text->find("major"));

  Store s;
  struct Case {
    std::string_view text;
    bool reads;
  };
  for (const Case& c : {Case{"{}", true}, Case{R"({"vendor": null, "x": [1]})", true}, Case{"{} x", false},
                        Case{R"({"major": -1})", false}, Case{R"({"major": 1.5})", false},
                        Case{R"({"major": 4294967296})", false}, Case{R"({"component": null})", false},
                        Case{R"({"component": "a", "component": "b"})", false}, Case{"[]", false}}) {
    TempDir::read(s.dir.write("m/.varu-runtime.json", c.text));
    auto m = read_runtime_marker(s.dir / "m");
    EXPECT_EQ(m.has_value(), c.reads) << c.text;
    if (m) {
      EXPECT_EQ(m->major, 0u);
      EXPECT_EQ(m->vendor, std::nullopt);
    }
  }
  EXPECT_FALSE(read_runtime_marker(s.dir / "none"));
}

TEST(RuntimeStore, NamesAndTags) {
  EXPECT_EQ(runtime_tag("ABCDEF0123456789ABCD"), "abcdef012345");
  EXPECT_EQ(runtime_tag("ÄBC"), "Äbc");  // characters, not bytes; only ASCII is lowercased
  EXPECT_EQ(runtime_name_of("/d/java/java-runtime-gamma@0123456789ab"), "java-runtime-gamma");
  EXPECT_EQ(runtime_name_of("/d/java/adoptium-21-x64"), "adoptium-21-x64");
  EXPECT_EQ(runtime_name_of("/"), std::nullopt);
  EXPECT_EQ(runtime_name_of(fs::path("/d/\xff@x")), std::nullopt);
  core::Paths paths{"/d"};
  EXPECT_EQ(runtime_dir_for(paths, "a/b", "x"), fs::path("/d/java/_invalid"));
  EXPECT_EQ(staging_dir_for(paths, "adoptium-21-x64", "abc"), fs::path("/d/java/.staging-adoptium-21-x64@abc"));
  EXPECT_EQ(adoptium_runtime_name(21, "x64"), "adoptium-21-x64");
  EXPECT_EQ(arch_of_platform("linux-i386"), "x86");
  EXPECT_EQ(arch_of_platform("mac-os-arm64"), "arm64");
  EXPECT_EQ(arch_of_platform("linux"), "x86_64");
}

TEST(RuntimeStore, CurrentPointerRules) {
  Store s;
  auto a = s.java() / "java-runtime-gamma@0123456789ab";
  put_runtime(a, mojang_marker());
  ASSERT_TRUE(write_current_pointer(a));
  EXPECT_EQ(TempDir::read(s.java() / "java-runtime-gamma.current"), "java-runtime-gamma@0123456789ab");
  EXPECT_EQ(current_runtime_dir(s.paths, "java-runtime-gamma"), a);

  for (std::string_view pointer : {"java-runtime-gamma@0123456789ab\n", " java-runtime-gamma@0123456789ab"}) {
    s.dir.write("java/java-runtime-gamma.current", pointer);
    EXPECT_EQ(current_runtime_dir(s.paths, "java-runtime-gamma"), a) << pointer;
  }
  // Another name, a path outside the store, a folder without marker: ignored; the plain folder decides.
  put_runtime(s.java() / "java-runtime-delta@0123456789ab", mojang_marker());
  fs::create_directories(s.java() / "java-runtime-gamma@nomarker");
  for (std::string_view pointer : {"java-runtime-delta@0123456789ab", "../elsewhere", "java-runtime-gamma@nomarker"}) {
    s.dir.write("java/java-runtime-gamma.current", pointer);
    EXPECT_EQ(current_runtime_dir(s.paths, "java-runtime-gamma"), std::nullopt) << pointer;
  }
  put_runtime(s.java() / "java-runtime-gamma", mojang_marker());
  EXPECT_EQ(current_runtime_dir(s.paths, "java-runtime-gamma"), s.java() / "java-runtime-gamma");
  EXPECT_EQ(current_runtime_java(s.paths, "java-runtime-gamma"), s.java() / "java-runtime-gamma/bin/java");
}

TEST(RuntimeStore, ResolveAndStablePaths) {
  Store s;
  auto old_dir = s.java() / "java-runtime-delta@aaaaaaaaaaaa";
  auto new_dir = s.java() / "java-runtime-delta@bbbbbbbbbbbb";
  put_runtime(new_dir, mojang_marker());
  ASSERT_TRUE(write_current_pointer(new_dir));
  EXPECT_EQ(resolve_current_java(s.paths, old_dir / "bin/java"), new_dir / "bin/java");
  EXPECT_EQ(resolve_current_java(s.paths, "/usr/lib/jvm/java-17/bin/java"), fs::path("/usr/lib/jvm/java-17/bin/java"));
  EXPECT_EQ(resolve_current_java(s.paths, s.java() / "unknown@x/bin/java"), s.java() / "unknown@x/bin/java");

  EXPECT_EQ(stable_java_path(s.paths, old_dir / "bin/java"), s.java() / "java-runtime-delta/bin/java");
  for (const fs::path& same : {fs::path("/usr/bin/java"), s.java(), s.java() / ".staging-x@1/bin/java",
                               s.java() / "java-runtime-delta/bin/java"}) {
    EXPECT_EQ(stable_java_path(s.paths, same), same);
  }
  // The stable path maps back into the folder in use.
  EXPECT_EQ(resolve_current_java(s.paths, stable_java_path(s.paths, old_dir / "bin/java")), new_dir / "bin/java");
}

TEST(RuntimeStore, InstalledLookups) {
  Store s;
  auto current = s.java() / "java-runtime-delta@aaaaaaaaaaaa";
  auto target = s.java() / "java-runtime-delta@bbbbbbbbbbbb";
  put_runtime(current, mojang_marker("bbbb", "mac-os"));
  ASSERT_TRUE(write_current_pointer(current));
  EXPECT_EQ(find_installed_mojang_runtime(s.paths, "java-runtime-delta", "bbbb", "linux", target), std::nullopt);
  put_runtime(target, mojang_marker("bbbb"));
  auto found = find_installed_mojang_runtime(s.paths, "java-runtime-delta", "bbbb", "linux", target);
  EXPECT_EQ(found, std::pair(target, false));
  found = find_installed_mojang_runtime(s.paths, "java-runtime-delta", "bbbb", "mac-os", target);
  EXPECT_EQ(found, std::pair(current, true));

  RuntimeMarker adopt{.component = "adoptium-21-x64", .platform = "x64", .major = 21, .arch = "x64"};
  auto adir = s.java() / "adoptium-21-x64@0123456789ab";
  put_runtime(adir, adopt);
  ASSERT_TRUE(write_current_pointer(adir));
  EXPECT_EQ(TempDir::read(s.java() / "adoptium-21-x64.current"), "adoptium-21-x64@0123456789ab");
  EXPECT_EQ(find_installed_adoptium_runtime(s.paths, "adoptium-21-x64", ""), std::nullopt);  // no release name
  adopt.release_name = "jdk-21+35";
  put_runtime(adir, adopt);
  EXPECT_EQ(find_installed_adoptium_runtime(s.paths, "adoptium-21-x64", "jdk-21+35"), adir);
  EXPECT_EQ(find_installed_adoptium_runtime(s.paths, "adoptium-21-x64", "jdk-21+36"), std::nullopt);
}

TEST(RuntimeStore, CommitAndMoveAside) {
  Store s;
  auto folder = s.java() / "rt@1";
  auto staging = s.java() / ".staging-rt@1";
  put_runtime(staging, mojang_marker("new"));
  auto accept_new = [](const RuntimeMarker& m) { return m.manifest_sha1 == "new"; };
  ASSERT_TRUE(commit_runtime_folder(staging, folder, accept_new));
  EXPECT_EQ(read_runtime_marker(folder)->manifest_sha1, "new");

  // The same runtime already there: the staging folder goes away.
  put_runtime(staging, mojang_marker("new"));
  ASSERT_TRUE(commit_runtime_folder(staging, folder, accept_new));
  EXPECT_FALSE(fs::exists(staging));

  // Another runtime in the way: replaced through the aside folder, which is gone afterwards.
  put_runtime(staging, mojang_marker("newer"));
  ASSERT_TRUE(commit_runtime_folder(staging, folder, [](const RuntimeMarker& m) { return m.manifest_sha1 == "newer"; }));
  EXPECT_EQ(read_runtime_marker(folder)->manifest_sha1, "newer");
  EXPECT_FALSE(fs::exists(s.java() / fmt::format(".old-rt@1-{}", ::getpid())));

  // The staging folder missing and nothing in the way: Io naming the folder.
  auto r = commit_runtime_folder(s.java() / ".staging-none", s.java() / "none@1", accept_new);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get<core::IoError>()->path, s.java() / "none@1");

  // A failed final rename puts the old folder back.
  auto missing_new = move_aside_old(s.java() / ".staging-gone", folder);
  ASSERT_FALSE(missing_new);
  EXPECT_EQ(read_runtime_marker(folder)->manifest_sha1, "newer");
}

}  // namespace
}  // namespace varu::game::java

namespace varu::game::java {
namespace {

// Marker files as the writer wrote them when they were committed read back
// to the marker and write back byte for byte: an Adoptium runtime with its
// vendor, release and checksum, and a Mojang one without.
TEST(RuntimeMarkerFile, CommittedFilesReadAndWriteBackUnchanged) {
  RuntimeMarker adoptium{.component = "adoptium",
                         .platform = "linux",
                         .version_name = "21.0.3+9",
                         .manifest_sha1 = "",
                         .installed_at = "2026-01-02T03:04:05Z",
                         .vendor = "eclipse",
                         .release_name = "jdk-21.0.3+9",
                         .checksum = "fc9e7d0bd3fc6bb5c3e0b2ea4b7b8e3cd1b1a4b7f6b0d0e6f8e2c9d0b1a2c3d4",
                         .major = 21,
                         .arch = "x86_64"};
  const std::pair<const char*, RuntimeMarker> cases[] = {
      {"src/game/java/testdata/runtime_marker_adoptium.json", adoptium},
      {"src/game/java/testdata/runtime_marker_mojang.json", mojang_marker("2f2d3c1a")},
  };
  TempDir dir;
  for (const auto& [file, marker] : cases) {
    const std::string text = core::json::testing::committed_sample(file, runtime_marker_json(marker).value());
    dir.write("m/.varu-runtime.json", text);
    EXPECT_EQ(read_runtime_marker(dir / "m"), marker) << file;
    EXPECT_EQ(runtime_marker_json(marker).value(), text) << file;
  }
}

}  // namespace
}  // namespace varu::game::java
