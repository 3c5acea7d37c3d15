// Test helpers for installer runs: a tiny Java processor compiled with javac
// at test time into a temporary folder and packed as a jar, and the Java
// executable found on PATH. Nothing here is committed as a binary.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/zip_test_support.h"

namespace varu::game::forge::testing {

// Writes its arguments' effects: --write PATH TEXT, --copy FROM TO,
// --zip PATH LEVEL (one entry, deflated at LEVEL), --sleep MS, --exit CODE;
// first prints the JAVA_TOOL_OPTIONS it sees, its working folder and class
// path.
inline constexpr std::string_view kProcessorSource = R"(
import java.nio.file.*;
public class Proc {
  static void parent(Path p) throws Exception { if (p.getParent() != null) Files.createDirectories(p.getParent()); }
  public static void main(String[] a) throws Exception {
    System.out.println("env=" + System.getenv("JAVA_TOOL_OPTIONS"));
    System.out.println("cwd=" + System.getProperty("user.dir"));
    System.out.println("cp=" + System.getProperty("java.class.path"));
    for (int i = 0; i < a.length; i++) {
      String op = a[i];
      if (op.equals("--write")) { Path p = Paths.get(a[++i]); parent(p); Files.write(p, a[++i].getBytes("UTF-8")); }
      else if (op.equals("--copy")) { Path s = Paths.get(a[++i]); Path d = Paths.get(a[++i]); parent(d);
        Files.copy(s, d, StandardCopyOption.REPLACE_EXISTING); }
      else if (op.equals("--zip")) { Path z = Paths.get(a[++i]); parent(z);
        try (java.util.zip.ZipOutputStream zo = new java.util.zip.ZipOutputStream(Files.newOutputStream(z))) {
          zo.setLevel(Integer.parseInt(a[++i])); zo.putNextEntry(new java.util.zip.ZipEntry("a.txt"));
          zo.write("hello hello hello hello".getBytes("UTF-8")); zo.closeEntry(); } }
      else if (op.equals("--sleep")) { Thread.sleep(Long.parseLong(a[++i])); }
      else if (op.equals("--exit")) { System.out.flush(); System.exit(Integer.parseInt(a[++i])); }
      else if (op.equals("--task")) { i++; }
    }
  }
}
)";

inline std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path folder(std::string(rest.substr(0, colon)));
    const auto candidate = folder / name;
    std::error_code ec;
    if (!folder.empty() && std::filesystem::is_regular_file(candidate, ec)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The processor jar's bytes (Main-Class Proc), compiled once in `dir`; empty
// when no javac is on PATH.
inline std::string processor_jar_bytes(const std::filesystem::path& dir) {
  const auto javac = find_on_path("javac");
  if (!javac) return {};
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "Proc.java") << kProcessorSource;
  const std::string cmd = javac->string() + " -nowarn -d '" + dir.string() + "' '" + (dir / "Proc.java").string() +
                          "' >'" + (dir / "javac.log").string() + "' 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  const auto jar = dir / "proc.jar";
  game::testing::write_zip(jar, {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: Proc\r\n\r\n"},
                                 {"Proc.class", read_file(dir / "Proc.class")}});
  return read_file(jar);
}

}  // namespace varu::game::forge::testing
