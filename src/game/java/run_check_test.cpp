#include "game/java/run_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "tests/support/fake_java.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::game::java {
namespace {

using testing::FakeJavaSpec;

const core::AreaError& area(const core::Status& s) {
  static core::AreaError none;
  if (s) return none;
  const auto* a = s.error().get<core::AreaError>();
  return a ? *a : none;
}

TEST(CheckJavaRuns, RealJdkPasses) {
  auto jdk = testing::system_jdk_java();
  if (!jdk) GTEST_SKIP() << "no system JDK";
  EXPECT_TRUE(check_java_runs(*jdk));
}

TEST(CheckJavaRuns, FailuresAreJavaBroken) {
  testing::TempDir dir;
  auto bad = testing::write_fake_java(dir / "bad", {.exit_code = 1, .raw_stderr = "Error: libjli.so missing"});
  auto r = check_java_runs(bad);
  EXPECT_EQ(area(r).said.code, "java_broken");
  EXPECT_EQ(area(r).said.english, "The Java runtime doesn't start.");
  EXPECT_EQ(area(r).detail, "Error: libjli.so missing\n");

  auto plain = dir.write("plain/java", "not a program");
  r = check_java_runs(plain);
  EXPECT_EQ(area(r).said.english, "The Java runtime doesn't start.");
  EXPECT_EQ(area(r).detail, plain.string() + ": Permission denied");

  r = check_java_runs(dir / "missing/bin/java");
  EXPECT_EQ(area(r).detail, (dir / "missing/bin/java").string() + ": No such file or directory");

  // A Windows-style path is started as java.exe beside it; the detail keeps the given path.
  auto windows = dir / "win/javaw.exe";
  r = check_java_runs(windows);
  EXPECT_EQ(area(r).detail, windows.string() + ": No such file or directory");
  auto console = testing::write_fake_java(dir / "win2");
  std::filesystem::rename(console, dir / "win2/bin/java.exe");
  EXPECT_TRUE(check_java_runs(dir / "win2/bin/javaw.exe"));
}

TEST(CheckJavaRuns, SeesTheLaunchersEnvironmentAndEmptyInput) {
  testing::TempDir dir;
  auto java = dir.write("j/bin/java", "#!/bin/sh\nread line && exit 3\nprintf '%s' \"$JAVA_TOOL_OPTIONS\" > \"$(dirname \"$0\")/env\"\n");
  std::filesystem::permissions(java, std::filesystem::perms(0755));
  ::setenv("JAVA_TOOL_OPTIONS", "-Dvaru.check=1", 1);
  auto r = check_java_runs(java);
  ::unsetenv("JAVA_TOOL_OPTIONS");
  EXPECT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(testing::TempDir::read(dir / "j/bin/env"), "-Dvaru.check=1");
}

TEST(CheckJavaRuns, HangingJavaIsKilledAfterFiveSeconds) {
  testing::TempDir dir;
  auto java = testing::write_fake_java(dir / "slow", {.sleep_secs = 600});  // only the limit ends it
  auto start = std::chrono::steady_clock::now();
  auto r = check_java_runs(java);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(area(r).said.english, "The Java runtime doesn't answer.");
  EXPECT_EQ(area(r).detail, java.string() + " -version timed out");
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(5) + varu::testing::timeouts::event()) << "the kill didn't end the wait";
}

}  // namespace
}  // namespace varu::game::java
