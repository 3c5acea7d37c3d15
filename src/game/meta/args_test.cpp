/*
 * Runs tables of inputs and expected results against placeholder substitution, JVM size parsing
 * and the heap argument adjustment. The first two tests print the input text of a failing row.
 */
#include "game/meta/args.h"

#include <gtest/gtest.h>

namespace varu::game {
namespace {

TEST(SubstitutePlaceholders, Table) {
  // The key "a" is lower case only, so the row "${A}" shows that names match by exact case.
  const std::map<std::string, std::string> values = {
      {"auth_player_name", "Alex"}, {"b", "B"}, {"a", "lower"}, {"v", "${version_name}"}};
  struct Case {
    const char* tmpl;
    const char* want;
  } cases[] = {
      {"--username ${auth_player_name}", "--username Alex"},
      {"${unknown}", "${unknown}"},
      {"${}", "${}"},
      {"a${b", "a${b"},
      {"x}y", "x}y"},
      {"${a${b}}", "${a${b}}"},  // the name is "a${b"; the trailing "}" stays
      {"${v}", "${version_name}"},  // values are not scanned again
      {"${A}", "${A}"},
      {"$${b}", "$B"},
      {"no placeholders", "no placeholders"},
      {"${b}${b}-${b}", "BB-B"},
  };
  for (const auto& c : cases) EXPECT_EQ(substitute_placeholders(c.tmpl, values), c.want) << c.tmpl;
}

// Units are powers of 1024 in either case, so "2G" is 2 * 1024^3 = 2147483648. The row "16777216t"
// is 2^24 * 2^40 = 2^64, one past the largest 64-bit value.
TEST(ParseJvmSize, Table) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"512m", 536870912ull},
      {"2G", 2147483648ull},
      {" 1024 ", 1024ull},
      {"+4k", 4096ull},
      {"1t", 1ull << 40},
      {"7b", 7ull},
      {"\xC2\xA0" "3k", 3072ull},  // Unicode white space is trimmed too
      {"1.5g", std::nullopt},
      {"-1g", std::nullopt},
      {"m", std::nullopt},
      {"", std::nullopt},
      {"12x", std::nullopt},
      {"+", std::nullopt},
      {"1 2m", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"16777216t", std::nullopt},  // the product overflows
  };
  for (const auto& c : cases) EXPECT_EQ(parse_jvm_size(c.text), c.want) << c.text;
}

// The last -Xmx is the limit, and every readable -Xms above it takes over its text, so 4G against
// 2048m becomes "-Xms2048m". An unreadable size is left alone.
TEST(HeapArgs, Table) {
  using V = std::vector<std::string>;
  struct Case {
    V in;
    V want;
  } cases[] = {
      {{"-Xms4G", "-Xmx2G"}, {"-Xms2G", "-Xmx2G"}},
      {{"-Xms4G", "-Xmx2048m"}, {"-Xms2048m", "-Xmx2048m"}},
      {{"-Xms1G", "-Xmx2G"}, {"-Xms1G", "-Xmx2G"}},
      {{"-Xmx1G", "-Xms3G", "-Xmx4G"}, {"-Xmx1G", "-Xms3G", "-Xmx4G"}},
      {{"-Xms3G", "-Xmxlots"}, {"-Xms3G", "-Xmxlots"}},
      {{"-Xms3G", "-Dx=1"}, {"-Xms3G", "-Dx=1"}},
      {{"-Xmsjunk", "-Xms8G", "-Xmx1G", "-Xms512m"}, {"-Xmsjunk", "-Xms1G", "-Xmx1G", "-Xms512m"}},
  };
  for (auto& c : cases) {
    // `heap_args` edits its argument in place, so it gets a copy.
    V args = c.in;
    heap_args(args);
    EXPECT_EQ(args, c.want);
  }
}

}  // namespace
}  // namespace varu::game
