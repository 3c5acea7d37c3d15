// Fake `java` executables for tests: small shell scripts that print a
// property listing (as `-XshowSettings:properties -version` does) on their
// error stream (or standard output), or garbage, hang, or exit non-zero. Each run appends its
// arguments to "<home>/runs" and stores the JAVA_TOOL_OPTIONS it saw in
// "<home>/env", so tests can count runs and look at the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varu::testing {

struct FakeJavaSpec {
  std::string spec_version = "17";
  std::optional<std::string> runtime_version = "17.0.9+9";
  std::optional<std::string> vendor = "Fake Vendor";
  std::string os_arch = "amd64";
  std::string bits = "64";
  int exit_code = 0;
  int sleep_secs = 0;                     // sleeps before printing
  std::optional<std::string> raw_stderr;  // printed instead of the listing
  bool to_stdout = false;                 // the output goes to standard output, not standard error
  std::string padding;                    // extra bytes at the end of the script (changes its size)
};

// The script text of a fake (what `write_fake_java` writes).
std::string fake_java_script(const FakeJavaSpec& spec = {});

// Writes `<home>/bin/java` (mode 0755) and gives its path.
std::filesystem::path write_fake_java(const std::filesystem::path& home, const FakeJavaSpec& spec = {});

// The listing text a spec prints for the probe's arguments.
std::string fake_java_listing(const FakeJavaSpec& spec);

// How many times the fake in `home` has run.
int fake_java_runs(const std::filesystem::path& home);

// A real JDK's `bin/java` on this machine (Debian's openjdk-17), if any.
std::optional<std::filesystem::path> system_jdk_java();

}  // namespace varu::testing
