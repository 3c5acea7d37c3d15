/*
 * Checks `usage_text_clean` against a table of inputs and expected results, including texts that
 * leave nothing and the cut at 64 characters.
 */
#include "core/util/usage_text.h"

#include <gtest/gtest.h>

namespace varu::core {
namespace {

TEST(UsageTextClean, Table) {
  struct Case {
    std::string text;
    // Unset where no letter or digit survives the cleaning.
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"Ubuntu 24.04 LTS", "Ubuntu 24.04 LTS"},
      {"  Fedora Linux 41 (Workstation Edition)\n", "Fedora Linux 41 (Workstation Edition)"},
      {"Arch\tLinux", "ArchLinux"},
      {"Debian\nGNU/Linux 12", "DebianGNULinux 12"},
      {"Linux   Mint    22", "Linux Mint 22"},
      {"\"Pop!_OS\" 22.04", "Pop_OS 22.04"},
      {"élan ü", "lan"},
      {"!!! ÄÖÜ ???", std::nullopt},
      {"", std::nullopt},
      {"  -- ._ ", std::nullopt},
      {"(beta) 7", "beta) 7"},
      {std::string(100, 'x'), std::string(64, 'x')},
      // The cut can leave a trailing space, which goes.
      {std::string(63, 'y') + " tail", std::string(63, 'y')},
      {"Gentoo 2.15 ", "Gentoo 2.15"},
  };
  // `EXPECT_EQ` doesn't stop at a failure, so the remaining rows still run, and the input of a
  // failing one is printed.
  for (const Case& c : cases) EXPECT_EQ(usage_text_clean(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace varu::core
