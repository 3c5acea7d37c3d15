/*
 * Builds the text of a shell script that plays a java executable, writes it below a home folder
 * and counts its runs. The listing or a raw text becomes the script's output, wrapped in lines
 * that record the run, wait and set the exit code. Counting depends on the script itself, which
 * adds a line per run to the file read back.
 */
#include "tests/support/fake_java.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

namespace varu::testing {

namespace fs = std::filesystem;

std::string fake_java_listing(const FakeJavaSpec& s) {
  std::string out = "Property settings:\n";
  out += "    file.separator = /\n";
  out += fmt::format("    java.home = /fake/jdk-{}\n", s.spec_version);
  out += fmt::format("    java.specification.version = {}\n", s.spec_version);
  if (s.runtime_version) out += fmt::format("    java.runtime.version = {}\n", *s.runtime_version);
  if (s.vendor) out += fmt::format("    java.vendor = {}\n", *s.vendor);
  // The value goes on over a second line that has no " = ", so a parser must cope with
  // continuations.
  out += "    java.library.path = /usr/lib\n        /lib\n";
  out += fmt::format("    os.arch = {}\n", s.os_arch);
  out += fmt::format("    sun.arch.data.model = {}\n", s.bits);
  out += "\nopenjdk version \"fake\"\n";
  return out;
}

std::string fake_java_script(const FakeJavaSpec& s) {
  std::string body = s.raw_stderr ? *s.raw_stderr : fake_java_listing(s);
  std::string script = "#!/bin/sh\n";
  script += "d=$(dirname \"$0\")/..\n";
  script += "echo \"$*\" >> \"$d/runs\"\n";
  // Without a colon in the expansion, "unset" is stored only when the variable is absent; an empty
  // one gives an empty file.
  script += "printf '%s' \"${JAVA_TOOL_OPTIONS-unset}\" > \"$d/env\"\n";
  // A second at a time, so that a probe that kills the script on its limit
  // leaves no long sleep of its own running.
  if (s.sleep_secs) script += fmt::format("i=0; while [ $i -lt {} ]; do sleep 1; i=$((i+1)); done\n", s.sleep_secs);
  // The quoted delimiter keeps the shell from expanding $ or backslashes in the body.
  script += std::string(s.to_stdout ? "cat" : "cat >&2") + " <<'VARU_EOF'\n" + body + "\nVARU_EOF\n";
  script += fmt::format("exit {}\n", s.exit_code);
  if (!s.padding.empty()) script += "# " + s.padding + "\n";
  return script;
}

fs::path write_fake_java(const fs::path& home, const FakeJavaSpec& s) {
  fs::create_directories(home / "bin");
  fs::path java = home / "bin" / "java";
  std::string script = fake_java_script(s);
  {
    // The inner scope closes the file before the path is returned, since Linux refuses to execute
    // a file still open for writing.
    std::ofstream out(java, std::ios::binary | std::ios::trunc);
    out << script;
  }
  fs::permissions(java, fs::perms(0755));
  return java;
}

int fake_java_runs(const fs::path& home) {
  std::ifstream in(home / "runs");
  int n = 0;
  std::string line;
  while (std::getline(in, line)) ++n;
  return n;
}

std::optional<fs::path> system_jdk_java() {
  for (const char* p : {"/usr/lib/jvm/java-17-openjdk-amd64/bin/java", "/usr/lib/jvm/openjdk-17/bin/java"}) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return fs::path(p);
  }
  return std::nullopt;
}

}  // namespace varu::testing
