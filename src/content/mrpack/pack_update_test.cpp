#include "content/mrpack/pack_update.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varu::content {
namespace {

TEST(QuotedList, HowLogLinesPrintPaths) {
  struct Case {
    std::vector<std::string> items;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, "[]"},
      {{"mods/a.jar", "config/b.json"}, R"(["mods/a.jar", "config/b.json"])"},
      {{"say \"hi\"\\now"}, R"(["say \"hi\"\\now"])"},
      {{"line\nbreak\ttab\x01"}, R"(["line\nbreak\ttab\u{1}"])"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_list(c.items), c.text);
}

}  // namespace
}  // namespace varu::content
