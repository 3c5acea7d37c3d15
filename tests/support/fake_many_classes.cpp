/*
 * Generates one Java source file with many small classes, compiles it and packs the result into a
 * jar by running the JDK's own tools through the shell. Each stage needs the one before, and a
 * missing JDK or a failing command ends the work with an empty result.
 */
#include "tests/support/fake_many_classes.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/fake_java.h"

namespace fs = std::filesystem;

namespace varu::testing {

std::optional<fs::path> build_many_classes_jar(const fs::path& folder, int count) {
  auto java = system_jdk_java();
  if (!java) return std::nullopt;
  fs::path src = folder / "many-src";
  fs::path classes = folder / "many-classes";
  fs::create_directories(src);
  fs::create_directories(classes);
  {
    // Package-private classes may share one source file, which keeps javac
    // to one run.
    std::ofstream out(src / "ManyMain.java");
    out << "public class ManyMain {\n"
           "  public static void main(String[] args) throws Exception {\n"
           "    long sum = 0;\n"
           "    for (int i = 0; i < "
        << count
        << "; i++) sum += Class.forName(\"C\" + i).getDeclaredFields().length;\n"
           "    System.out.println(\"loaded \" + "
        << count
        << ");\n"
           "  }\n"
           "}\n";
    // The names must match those the main class looks up: a count of 3 gives C0 to C2. The List.of
    // field is no compile-time constant, so each class has a static initialiser to run.
    for (int i = 0; i < count; ++i)
      out << "class C" << i << " { static final java.util.List<String> V = java.util.List.of(\"v" << i
          << "\"); int a; long b; String c() { return \"C" << i << "\" + a + b; } }\n";
  }
  fs::path bin = java->parent_path();
  std::string compile = "'" + (bin / "javac").string() + "' -nowarn -d '" + classes.string() + "' '" +
                        (src / "ManyMain.java").string() + "' >/dev/null 2>&1";
  if (std::system(compile.c_str()) != 0) return std::nullopt;
  fs::path jar = folder / "many-classes.jar";
  // Packing from inside the classes folder puts the entries at the jar's root, where classes
  // without a package must lie.
  std::string pack = "'" + (bin / "jar").string() + "' cf '" + jar.string() + "' -C '" + classes.string() +
                     "' . >/dev/null 2>&1";
  if (std::system(pack.c_str()) != 0 || !fs::exists(jar)) return std::nullopt;
  return jar;
}

}  // namespace varu::testing
