/*
 * Runs `url_join` over a table of joins, showing that slashes are trimmed only where the two parts
 * meet, while dot segments, queries and inner double slashes come through as given.
 */
#include "core/util/url_join.h"

#include <gtest/gtest.h>

#include <string_view>

namespace varu::core {
namespace {

TEST(UrlJoin, JoinsWithExactlyOneSlash) {
  struct Case {
    std::string_view base, path, want;
  } cases[] = {
      {"https://a.test", "b", "https://a.test/b"},
      {"https://a.test///", "//b/c", "https://a.test/b/c"},
      {"https://a.test/", "", "https://a.test/"},
      {"https://a.test/x", "./y/../z?q=1//", "https://a.test/x/./y/../z?q=1//"},
      {"https://a.test/x//y", "z", "https://a.test/x//y/z"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_join(c.base, c.path), c.want) << c.base << " + " << c.path;
}

}  // namespace
}  // namespace varu::core
