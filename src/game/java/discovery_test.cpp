/*
 * Runs the search and the Java list against a temporary machine whose system root, home and
 * environment are all fixtures. Fake Java programs are laid out in the folders the search knows,
 * and the tests check the order, the removal of repeats, the handling of PATH and the use of the
 * probe cache. A real JDK joins in as JAVA_HOME when the machine has one, so expectations about it
 * are conditional.
 */
#include "game/java/discovery.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "game/java/probe.h"
#include "game/java/runtime_store.h"
#include "tests/support/fake_java.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::game::java {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Machine {
  // Must stay ahead of `paths`, whose initializer uses it.
  TempDir dir;
  core::Paths paths{dir / "data"};
  std::map<std::string, std::string> env;
  // The lookup function holds a pointer to this object and reads `env` at search time, so the
  // machine must outlive the returned roots.
  JavaSearchRoots roots() {
    return {.system_root = dir / "sys",
            .home = dir / "home",
            .env = [this](std::string_view n) -> std::optional<std::string> {
              auto it = env.find(std::string(n));
              if (it == env.end()) return std::nullopt;
              return it->second;
            }};
  }
  fs::path sys(std::string_view rel) const { return dir / "sys" / rel; }
};

// The folder has to exist already, because an output stream creates the file but no folders; the
// callers write the fake Java first.
void put_marker(const fs::path& folder, std::string component) {
  RuntimeMarker m{.component = std::move(component), .platform = "linux", .major = 21, .arch = "x86_64"};
  std::ofstream(folder / kMarkerFile) << *runtime_marker_json(m);
}

TEST(FindJavaCandidates, OrderSourcesAndDeduplication) {
  Machine m;
  // Managed: the folder in use is listed, the superseded one and one without marker aren't.
  auto current = m.paths.java_root() / "java-runtime-delta@bbbbbbbbbbbb";
  testing::write_fake_java(current, {.spec_version = "21"});
  put_marker(current, "java-runtime-delta");
  ASSERT_TRUE(write_current_pointer(current));
  auto old = m.paths.java_root() / "java-runtime-delta@aaaaaaaaaaaa";
  testing::write_fake_java(old, {.spec_version = "21"});
  put_marker(old, "java-runtime-delta");
  testing::write_fake_java(m.paths.java_root() / "nomarker@1");
  testing::write_fake_java(m.paths.java_root() / ".staging-x@1");

  auto jdk17 = testing::write_fake_java(m.sys("usr/lib/jvm/java-17"));
  fs::create_symlink(m.sys("usr/lib/jvm/java-17"), m.sys("usr/lib/jvm/default-java"));
  m.env["JAVA_HOME"] = m.sys("usr/lib/jvm/java-17").string();
  // Three entries: a repeat of JAVA_HOME's binary, an empty one for the current folder, and a
  // folder that doesn't exist.
  m.env["PATH"] = m.sys("usr/lib/jvm/java-17/bin").string() + "::" + (m.dir / "nowhere").string();
  auto opt21 = testing::write_fake_java(m.sys("opt/jdk-21"), {.spec_version = "21"});
  // Not expected in the result: directly under /opt only names starting with "jdk" count. The same
  // name under /opt/java is found, as that folder is searched without a name rule.
  testing::write_fake_java(m.sys("opt/zulu21"));
  auto optjava = testing::write_fake_java(m.sys("opt/java/zulu21"), {.spec_version = "21"});
  auto jbr = testing::write_fake_java(m.dir / "home/.local/share/JetBrains/Toolbox/apps/idea/jbr");
  fs::create_directories(m.sys("usr/java/folder-as-java/bin/java"));  // a folder, dropped
  fs::create_directories(m.sys("usr/java/dangling/bin"));
  fs::create_symlink(m.dir / "missing", m.sys("usr/java/dangling/bin/java"));

  // The pointer file beside the runtime folders isn't read as one of them.
  testing::LogCapture log(m.dir, "varu_game=debug");
  auto got = find_java_candidates(m.paths, m.roots());
  EXPECT_EQ(log.count("not read"), 0u) << log.text();
  // The JVM folders come after /opt/jdk* and the Toolbox, yet java-17 stands second because
  // JAVA_HOME brought it in earlier.
  std::vector<JavaCandidate> want = {
      {java_binary_in(current), true},
      {m.sys("usr/lib/jvm/java-17/bin/java"), false},  // JAVA_HOME first; the link and PATH repeat it
      {opt21, false},
      {jbr, false},
      {optjava, false},
  };
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << i;
  (void)jdk17;
}

TEST(FindJavaCandidates, EmptyPathEntryMeansTheCurrentFolder) {
  Machine m;
  // A lone colon makes two empty entries; both lead to ./java, and the second is dropped as a
  // repeat, hence one result.
  m.env["PATH"] = ":";
  auto cwd = fs::current_path();
  fs::current_path(m.dir.path());
  testing::write_fake_java(m.dir / "x");
  fs::copy_file(m.dir / "x/bin/java", m.dir / "java");
  auto got = find_java_candidates(m.paths, m.roots());
  // Restored before the assertions, since a failing ASSERT leaves the test at once and the process
  // would stay in a folder about to be deleted.
  fs::current_path(cwd);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, fs::path("./java"));
}

TEST(JavaList, ProbesCandidatesAndLeavesOutBrokenOnes) {
  Machine m;
  auto current = m.paths.java_root() / "java-runtime-delta@bbbbbbbbbbbb";
  testing::write_fake_java(current, {.spec_version = "21", .vendor = std::nullopt});
  put_marker(current, "java-runtime-delta");
  ASSERT_TRUE(write_current_pointer(current));
  // Twelve here, the managed one and the broken one make 14 candidates, more than the 8 workers,
  // so some worker has to take a second index.
  for (int i = 0; i < 12; ++i) testing::write_fake_java(m.sys("usr/lib/jvm/j" + std::to_string(i)));
  testing::write_fake_java(m.sys("usr/lib/jvm/broken"), {.raw_stderr = "nope"});
  // Two steps up from <home>/bin/java give the home folder that the search expects.
  if (auto jdk = testing::system_jdk_java()) m.env["JAVA_HOME"] = jdk->parent_path().parent_path().string();

  ProbeCache cache(m.paths.cache_dir() / "java-probes.json");
  auto list = java_list(m.paths, cache, m.roots());
  // One managed and twelve plain fakes answer, which makes 13; the broken one is left out.
  ASSERT_EQ(list.size(), 13u + (m.env.count("JAVA_HOME") ? 1 : 0));
  EXPECT_EQ(list[0].path, (m.paths.java_root() / "java-runtime-delta/bin/java").string());
  EXPECT_TRUE(list[0].managed);
  EXPECT_EQ(list[0].major, 21u);
  auto text = java_list_json({list[0]});
  ASSERT_TRUE(text);
  // The major comes from the specification version set above, while the version text is the fake's
  // default, so 21 and 17.0.9+9 stand side by side. No vendor was set, so its key is missing.
  EXPECT_EQ(*text, R"([{"path":")" + list[0].path + R"(","major":21,"version":"17.0.9+9","arch":"x86_64","managed":true}])");
  if (m.env.count("JAVA_HOME")) {
    EXPECT_EQ(list[1].major, 17u);
    EXPECT_FALSE(list[1].managed);
  }

  // A second listing runs no Java.
  int runs = testing::fake_java_runs(m.sys("usr/lib/jvm/j0"));
  auto again = java_list(m.paths, cache, m.roots());
  EXPECT_EQ(again, list);
  // An unchanged run count shows that the second answer came from the cache.
  EXPECT_EQ(testing::fake_java_runs(m.sys("usr/lib/jvm/j0")), runs);
}

}  // namespace
}  // namespace varu::game::java
