/*
 * Feeds hand-written property listings, architecture names and paths to the parsing rules and
 * compares the results, with tables for the rules that have many cases.
 */
#include "game/java/java_properties.h"

#include <gtest/gtest.h>

namespace varu::game::java {
namespace {

// The lines around the properties lack the four-blank indent, so the parser has to pass over them.
std::string listing(std::string_view props) { return "Property settings:\n" + std::string(props) + "\nopenjdk version\n"; }

TEST(ParseJavaProperties, MajorFromSpecificationVersion) {
  struct Case {
    std::string_view spec;
    std::optional<std::uint32_t> major;
  };
  // The range ends at the largest 32-bit value: 4294967295 is read, one more is refused. A plus
  // sign is accepted, a minus sign isn't.
  for (const Case& c : {Case{"1.8", 8}, Case{"17", 17}, Case{"+21", 21}, Case{"1.", std::nullopt},
                        Case{"1.x", std::nullopt}, Case{"-8", std::nullopt}, Case{"4294967296", std::nullopt},
                        Case{"4294967295", 4294967295u}}) {
    auto p = parse_java_properties(listing("    java.specification.version = " + std::string(c.spec)));
    // Has to be an ASSERT: it guarantees that the expected major exists before the comparison
    // below dereferences it.
    ASSERT_EQ(p.has_value(), c.major.has_value()) << c.spec;
    if (p) {
      EXPECT_EQ(p->major, *c.major) << c.spec;
    }
  }
  // The plain version is no substitute for the specification version, so there is no probe at all.
  EXPECT_FALSE(parse_java_properties(listing("    java.version = 17")));
  EXPECT_FALSE(parse_java_properties(""));
}

TEST(ParseJavaProperties, VersionFallsBackAndLinesFollowTheIndentRule) {
  // Each odd line tests one rule: the five-blank vendor is skipped, the home without blanks around
  // its equals sign is too, and the second os.arch replaces the first, so i686 gives x86.
  auto p = parse_java_properties(
      "    java.specification.version = 1.8\r\n"
      "    java.version = 1.8.0_402\r\n"
      "     java.vendor = deeper indent is a continuation\n"
      "    java.home=/bare/equals/ignored\n"
      "    os.arch = amd64\n"
      "    os.arch = i686\n"
      "    java.vendor = \n"
      "    sun.arch.data.model = sixty-four\n");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->major, 8u);
  EXPECT_EQ(p->version, "1.8.0_402");
  EXPECT_EQ(p->vendor, "");  // the line ends right after " = "
  EXPECT_EQ(p->arch, "x86");
  EXPECT_EQ(p->bits, std::nullopt);
  EXPECT_EQ(p->home, std::nullopt);

  // With the specification version alone, the version text is its raw form "1.8", not the major 8.
  auto raw = parse_java_properties("    java.specification.version = 1.8\n");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->version, "1.8");
  EXPECT_EQ(raw->arch, "");
}

TEST(NormalizeJavaArch, Table) {
  struct Case {
    std::string_view in;
    std::optional<std::uint32_t> bits;
    std::string_view out;
  };
  // The three x86_32 rows differ only in width: 32 turns it into x86, while none or 64 leaves it
  // unchanged.
  for (const Case& c : {Case{"amd64", 64, "x86_64"}, Case{"x64", {}, "x86_64"}, Case{"x86_64", {}, "x86_64"},
                        Case{"aarch64", 64, "arm64"}, Case{"arm64", {}, "arm64"}, Case{"i686", 32, "x86"},
                        Case{"i386", {}, "x86"}, Case{"x86_32", 32, "x86"}, Case{"x86_32", {}, "x86_32"},
                        Case{"x86_32", 64, "x86_32"}, Case{"ppc64le", 64, "ppc64le"}, Case{"AMD64", 64, "AMD64"},
                        Case{"", {}, ""}}) {
    EXPECT_EQ(normalize_java_arch(c.in, c.bits), c.out) << c.in;
  }
}

TEST(ConsoleJavaPath, OnlyJavawExeChanges) {
  EXPECT_EQ(console_java_path("/c/jdk/bin/JAVAW.EXE"), std::filesystem::path("/c/jdk/bin/java.exe"));
  EXPECT_EQ(console_java_path("javaw.exe"), std::filesystem::path("java.exe"));
  EXPECT_EQ(console_java_path("/usr/lib/jvm/x/bin/java"), std::filesystem::path("/usr/lib/jvm/x/bin/java"));
  // The whole last component must match, not just its ending.
  EXPECT_EQ(console_java_path("/x/myjavaw.exe"), std::filesystem::path("/x/myjavaw.exe"));
}

}  // namespace
}  // namespace varu::game::java
