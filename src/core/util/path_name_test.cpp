/*
 * Checks both helpers on literal paths, including ones without a name and bytes that are not
 * UTF-8.
 */
#include "core/util/path_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace varu::core {
namespace {

TEST(PathNameTest, LastNormalName) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {"a.jar", "a.jar"},         {"mods/a.jar", "a.jar"}, {"/x/y/a.jar/", "a.jar"}, {"mods/a.jar/.", "a.jar"},
      {"mods/./", "mods"},        {"mods/..", std::nullopt}, {"..", std::nullopt},    {"/", std::nullopt},
      {"", std::nullopt},         {".", std::nullopt},     {"./.", std::nullopt},      {".hidden", ".hidden"},
      {"a/...", "..."},
  };
  for (const auto& c : cases) {
    const std::filesystem::path path = c.path;
    // The path needs a variable of its own, because the name found is a view into it.
    const auto got = last_normal_name(path);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.name) << c.path;
  }
}

TEST(PathNameTest, PathDisplayReplacesInvalidUtf8) {
  EXPECT_EQ(path_display("/tmp/caf\xc3\xa9"), "/tmp/caf\xc3\xa9");
  // FF and the cut-short E2 82 each become one EF BF BD.
  EXPECT_EQ(path_display("/tmp/a\xff" "b\xe2\x82"), "/tmp/a\xef\xbf\xbd" "b\xef\xbf\xbd");
}

}  // namespace
}  // namespace varu::core
