/*
 * Checks the version parser on plain strings, the probe on fake Java scripts and a real JDK, and
 * the search under a changed environment. The fakes count their runs, which is how the tests tell
 * a cached answer from a new one. The probe cache lasts for the whole process, so each test writes
 * its fakes to fresh temporary folders, whose paths earlier tests haven't probed.
 */
#include "dev/machine/java.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/area_code.h"
#include "tests/support/fake_java.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::FakeJavaSpec;
using testing::TempDir;
namespace fs = std::filesystem;

// Sets JAVA_HOME and PATH for one test and puts them back after.
class JavaEnv {
 public:
  // Both old values are saved before either variable is changed. The environment belongs to the
  // whole process, so two of these must not be alive on different threads at once.
  JavaEnv(std::optional<std::string> java_home, std::optional<std::string> path) {
    save("JAVA_HOME", saved_home_);
    save("PATH", saved_path_);
    set("JAVA_HOME", java_home);
    set("PATH", path);
  }
  ~JavaEnv() {
    set("JAVA_HOME", saved_home_);
    set("PATH", saved_path_);
  }

 private:
  static void save(const char* name, std::optional<std::string>& into) {
    // Copied into a string, since the pointer from `getenv` may no longer be good once the
    // variable is set again.
    if (const char* v = std::getenv(name)) into = v;
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    // No value removes the variable, while an empty string sets it to empty. The candidates treat
    // an empty JAVA_HOME as absent, and the tests need both forms.
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  std::optional<std::string> saved_home_, saved_path_;
};

FakeJavaSpec printing(const std::string& version) {
  FakeJavaSpec spec;
  // The shape of real `-version` output: the quoted version in the first line, and more text after
  // it that the parser must ignore.
  spec.raw_stderr = "openjdk version \"" + version + "\" 2024-01-16\nOpenJDK Runtime Environment (build x)";
  return spec;
}

std::string detail_of(const core::CoreError& e) {
  const auto* area = e.get<core::AreaError>();
  // An error of another kind and one without a detail both give an empty string, so a test that
  // expects text fails instead of crashing.
  return area && area->detail ? *area->detail : "";
}
using varu::testing::code_of;

TEST(JavaVersionParse, Table) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, std::uint32_t>> want;
  };
  // The refused ones each break a different step: "1" has no second piece, "1." has an empty one,
  // "1.x" has no number there, ".17" has an empty first piece, and 99999999999 is above
  // 4294967295, the most 32 bits hold.
  const Case cases[] = {
      {"openjdk version \"21.0.2\" 2024-01-16", std::make_pair(std::string("21.0.2"), 21u)},
      {"java version \"1.8.0_292\"", std::make_pair(std::string("1.8.0_292"), 8u)},
      {"openjdk version \"17\"", std::make_pair(std::string("17"), 17u)},
      {"openjdk version \"24-ea\"", std::make_pair(std::string("24-ea"), 24u)},
      {"openjdk version \"25+36\"", std::make_pair(std::string("25+36"), 25u)},
      {"openjdk version \"1\"", std::nullopt},
      {"openjdk version \"1.\"", std::nullopt},
      {"openjdk version \"1.x\"", std::nullopt},
      {"openjdk version \".17\"", std::nullopt},
      {"openjdk version \"99999999999\"", std::nullopt},
      {"no version here", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_java_version(c.text), c.want);
  }
}

TEST(JavaProbe, TheSystemJdk) {
  auto jdk = testing::system_jdk_java();
  ASSERT_TRUE(jdk) << "Debian's openjdk-17 is part of the set-up";
  auto found = probe_java_version(*jdk);
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(found->major, 17u);
  EXPECT_TRUE(found->version.starts_with("17")) << found->version;
  EXPECT_EQ(found->path, *jdk);
  // The named path was probed just above, so this answer comes from the cache and only the check
  // of the major is new.
  auto too_old = find_java(*jdk, 21);
  ASSERT_FALSE(too_old);
  EXPECT_EQ(code_of(too_old.error()), "java_too_old");
  EXPECT_EQ(too_old.error().get<core::AreaError>()->said.english, "This server needs Java 21 or newer.");
  EXPECT_EQ(detail_of(too_old.error()), jdk->string() + " is Java 17");
}

TEST(JavaProbe, RunsOnceForTwoProbesAndPathsCompareByComponent) {
  TempDir home;
  fs::path java = testing::write_fake_java(home.path(), printing("21.0.2"));
  auto a = probe_java_version(java);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->major, 21u);
  // The doubled slash makes a different string but the same path components, and `fs::path`
  // compares components. The second probe therefore hits the entry of the first.
  const std::string doubled = home.path().string() + "//bin/java";
  auto b = probe_java_version(doubled);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->major, 21u);
  EXPECT_EQ(testing::fake_java_runs(home.path()), 1);
}

TEST(JavaProbe, FailuresAreNotKept) {
  TempDir home;
  FakeJavaSpec out_only = printing("21.0.2");
  // The version is readable but goes to standard output, which the probe doesn't parse. Its view
  // of the answer is empty, so the detail ends right after the colon.
  out_only.to_stdout = true;
  fs::path java = testing::write_fake_java(home.path(), out_only);
  for (int i = 0; i < 2; ++i) {
    auto r = probe_java_version(java);
    ASSERT_FALSE(r);
    EXPECT_EQ(code_of(r.error()), "java_invalid");
    EXPECT_EQ(detail_of(r.error()), java.string() + ": ");
  }
  // Two failed probes mean two runs: nothing was stored after the first.
  EXPECT_EQ(testing::fake_java_runs(home.path()), 2);

  auto missing = probe_java_version(home / "nothing" / "java");
  ASSERT_FALSE(missing);
  EXPECT_EQ(code_of(missing.error()), "java_missing");
  EXPECT_EQ(missing.error().get<core::AreaError>()->said.english, "Java wasn't found.");
  EXPECT_EQ(detail_of(missing.error()), (home / "nothing" / "java").string() + ": No such file or directory");

  TempDir junk;
  FakeJavaSpec garbage;
  garbage.raw_stderr = "Error: \xff\xfe could not start";
  fs::path bad = testing::write_fake_java(junk.path(), garbage);
  auto invalid = probe_java_version(bad);
  ASSERT_FALSE(invalid);
  // Each of the two invalid bytes becomes one replacement character, EF BF BD in UTF-8. The final
  // newline is kept, as the detail takes the output whole.
  EXPECT_EQ(detail_of(invalid.error()), bad.string() + ": Error: \xEF\xBF\xBD\xEF\xBF\xBD could not start\n");
}

TEST(JavaProbe, AJavaThatNeverAnswersIsGivenUp) {
  TempDir home;
  FakeJavaSpec hang = printing("21");
  // Far above the probe's 15 seconds, so this test takes about that long and can't pass because
  // the script happened to end.
  hang.sleep_secs = 600;  // only the probe's own limit ends the wait
  fs::path java = testing::write_fake_java(home.path(), hang);
  auto r = probe_java_version(java);
  ASSERT_FALSE(r);
  EXPECT_EQ(code_of(r.error()), "java_invalid");
  EXPECT_EQ(detail_of(r.error()), java.string() + ": no answer in 15 s");
}

TEST(JavaSearch, CandidatesAndNotes) {
  // These folders live through all the blocks below, so a fake probed in one block is answered
  // from the cache in later ones.
  TempDir eight, eleven, twentyone, twentyfive, empty;
  testing::write_fake_java(eight.path(), printing("1.8.0_292"));
  testing::write_fake_java(eleven.path(), printing("11.0.20"));
  fs::path java21 = testing::write_fake_java(twentyone.path(), printing("21.0.2"));
  fs::path java25 = testing::write_fake_java(twentyfive.path(), printing("25"));
  // The fakes are shell scripts: the system's folders stay on PATH, after theirs.
  const std::string system = ":/usr/bin:/bin";
  const std::string path21 = (twentyone / "bin").string() + system;

  {
    SCOPED_TRACE("JAVA_HOME 8, PATH 21, 17 needed");
    // The first folder doesn't exist and must be skipped without an error. The fake 21 comes
    // before the system folders, so a `java` installed there isn't reached.
    JavaEnv env(eight.path().string(), "/nonexistent:" + path21);
    EXPECT_EQ(java_candidates(), (std::vector<fs::path>{eight / "bin" / "java", java21}));
    auto r = find_java(std::nullopt, 17);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->path, java21);
    EXPECT_EQ(r->major, 21u);
  }
  {
    SCOPED_TRACE("the same with 25 needed");
    JavaEnv env(eight.path().string(), path21);
    auto r = find_java(std::nullopt, 25);
    ASSERT_FALSE(r);
    EXPECT_EQ(code_of(r.error()), "java_missing");
    EXPECT_EQ(r.error().get<core::AreaError>()->said.english, "Java 25 or newer wasn't found.");
    // The notes follow the order of the candidates, JAVA_HOME before PATH, joined by a semicolon.
    EXPECT_EQ(detail_of(r.error()), (eight / "bin" / "java").string() + " is Java 8; " + java21.string() + " is Java 21");
  }
  {
    SCOPED_TRACE("JAVA_HOME without bin/java: its note, then PATH");
    // JAVA_HOME is listed without a look at the disk, so its missing `java` becomes a candidate
    // whose probe fails.
    JavaEnv env(empty.path().string(), (twentyfive / "bin").string() + system);
    auto r = find_java(std::nullopt, 25);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->path, java25);
    // Asking for 26 makes both candidates fall short, which brings out both kinds of note: an
    // error for the first and a version that is too old for the second.
    auto none = find_java(std::nullopt, 26);
    ASSERT_FALSE(none);
    EXPECT_EQ(detail_of(none.error()),
              (empty / "bin" / "java").string() + ": No such file or directory; " + java25.string() + " is Java 25");
  }
  {
    SCOPED_TRACE("an empty JAVA_HOME counts as unset; no java anywhere");
    // PATH holds just an empty folder here, without the system ones, so that a Java installed on
    // the machine can't turn up.
    JavaEnv env("", empty.path().string());
    EXPECT_TRUE(java_candidates().empty());
    auto r = find_java(std::nullopt, 8);
    ASSERT_FALSE(r);
    EXPECT_EQ(detail_of(r.error()), "no JAVA_HOME and no java on PATH");
  }
  {
    SCOPED_TRACE("a named Java 11 when 17 is needed");
    // With both variables unset, the environment offers no candidate, so the result can come only
    // from the named path.
    JavaEnv env(std::nullopt, std::nullopt);
    auto r = find_java(eleven / "bin" / "java", 17);
    ASSERT_FALSE(r);
    EXPECT_EQ(code_of(r.error()), "java_too_old");
    EXPECT_EQ(detail_of(r.error()), (eleven / "bin" / "java").string() + " is Java 11");
    // An equal major is enough. The failed check before didn't harm the cached probe, which still
    // gives the full version text.
    auto ok = find_java(eleven / "bin" / "java", 11);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->version, "11.0.20");
  }
}

}  // namespace
}  // namespace varu::dev
