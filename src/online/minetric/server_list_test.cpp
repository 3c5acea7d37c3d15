/*
 * Checks the two ends of a list request without a client: the URL made from a query, and the page
 * read from an answer. Both tests are tables that compare whole strings, so the order of
 * parameters and of JSON keys is checked too.
 */
#include "online/minetric/server_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_error.h"

namespace varu::online {
namespace {

constexpr std::string_view kBase = "https://api.minetric.test";

// Puts success and failure into one string, so that a single table can hold both URLs and error
// messages.
std::string url_of(const ServerQuery& q) {
  auto url = minetric_list_url(kBase, q);
  if (!url) return "error: " + core::error_user_message(url.error());
  return *url;
}

TEST(MinetricList, QueryStrings) {
  const std::string p = "https://api.minetric.test/v1/tracker/servers?";
  // Ten good tags are followed by two bad ones. The query must still succeed, which shows that
  // tags past the tenth are not checked.
  std::vector<std::string> twelve;
  for (int i = 0; i < 10; ++i) twelve.push_back("t" + std::to_string(i));
  twelve.push_back("BAD TAG");
  twelve.push_back("also bad");
  struct Case {
    ServerQuery query;
    std::string want;
  };
  // The 70 letters are cut to 64, and the accented letter is two UTF-8 bytes, so it becomes
  // %C3%A9. The row with a bad language, region and page expects the language message, because
  // that check runs first.
  const std::vector<Case> cases{
      {{}, p + "platform=minecraft_java&sort=players&page=1"},
      {{.sort = ServerSort::Growth, .page = 10000}, p + "platform=minecraft_java&sort=growth&page=10000"},
      {{.language = " en ", .region = "eu", .sort = ServerSort::Peak},
       p + "platform=minecraft_java&sort=peak&language=en&region=eu&page=1"},
      {{.language = "  ", .tags = {"pvp", "  ", "skyblock"}},
       p + "platform=minecraft_java&sort=players&tag=pvp&tag=skyblock&page=1"},
      {{.tags = twelve},
       p + "platform=minecraft_java&sort=players&tag=t0&tag=t1&tag=t2&tag=t3&tag=t4&tag=t5&tag=t6&tag=t7&tag=t8&tag=t9"
           "&page=1"},
      {{.q = "red stone"}, p + "platform=minecraft_java&sort=players&q=red+stone&page=1"},
      {{.q = std::string(70, 'x')}, p + "platform=minecraft_java&sort=players&q=" + std::string(64, 'x') + "&page=1"},
      {{.q = "a&b=c/\xC3\xA9"}, p + "platform=minecraft_java&sort=players&q=a%26b%3Dc%2F%C3%A9&page=1"},
      {{.language = "EN"}, "error: \"EN\" isn't a language Minetric knows."},
      {{.region = "e"}, "error: \"e\" isn't a region Minetric knows."},
      {{.region = std::string(17, 'e')}, "error: \"" + std::string(17, 'e') + "\" isn't a region Minetric knows."},
      {{.tags = {"Survival"}}, "error: \"Survival\" isn't a tag Minetric knows."},
      {{.language = "EN", .region = "e", .page = 0}, "error: \"EN\" isn't a language Minetric knows."},
      {{.page = 0}, "error: There is no page 0."},
      {{.page = 10001}, "error: There is no page 10001."},
  };
  for (const auto& c : cases) EXPECT_EQ(url_of(c.query), c.want);
  // A base that isn't a URL fails before anything else.
  auto bad = minetric_list_url("not a url", {.page = 0});
  ASSERT_FALSE(bad);
  // Page 0 is an error as well, so this message shows that the base was checked first.
  EXPECT_TRUE(core::error_user_message(bad.error()).starts_with("Invalid Minetric URL ("));
}

TEST(MinetricList, Pages) {
  struct Case {
    std::string body;
    std::string want;  // the written page, or "error"
  };
  // The entry with the id "BAD" is dropped while the total stays 9, and the kept entry takes its
  // address as its name. 4294967296 is 2^32, one more than a 32-bit count holds. A players value
  // of the wrong type fails the whole page, unlike a bad id.
  const std::vector<Case> cases{
      {"{}", R"({"servers":[],"page":1,"pages":0,"total":0})"},
      {R"({"servers":null,"page":0,"pages":3,"total":40})", R"({"servers":[],"page":1,"pages":3,"total":40})"},
      {R"({"servers":[{"id":"BAD","address":"a.example"},{"id":"ok","address":"a.example"}],"page":2,"total":9})",
       R"({"servers":[{"id":"ok","name":"a.example","address":"a.example","pageUrl":"https://api.minetric.test/s/ok",)"
       R"("languages":[],"tags":[],"verified":false,"flags":[],"online":false,"hourly24h":[]}],"page":2,"pages":0,)"
       R"("total":9})"},
      {R"({"page":-1})", "error"},
      {R"({"page":4294967296})", "error"},
      {R"({"total":1.5})", "error"},
      {R"({"page":1,"page":2})", "error"},
      {R"({"servers":[{"id":"ok","address":"a.example","players":"7"}]})", "error"},
      {R"({} x)", "error"},
  };
  for (const auto& c : cases) {
    auto page = read_server_page(c.body, kBase);
    if (!page) {
      // Reaching this with a row that wants a written page fails the test and prints the reader's
      // reason.
      EXPECT_EQ("error", c.want) << c.body << " " << page.error().to_string();
      const auto* j = page.error().get<core::JsonError>();
      ASSERT_TRUE(j);
      EXPECT_EQ(j->context, "Minetric's servers");
      continue;
    }
    EXPECT_EQ(write_server_page(*page).dump(), c.want) << c.body;
  }
}

}  // namespace
}  // namespace varu::online
