/*
 * Checks the version rule and the address rewriting through tables of inputs and wanted results,
 * where an empty optional means that the plain address stays in use. A failing row prints its
 * version text or case name, which the loops stream into the message.
 */
#include "game/launch/join_address.h"

#include <gtest/gtest.h>

namespace varu::game::launch {
namespace {

TEST(JoinAddress, VersionTest) {
  // The padded 26.10 covers both the trimming and the numeric compare: 10 is above 4, though as
  // text it would sort before it.
  for (const char* yes : {"26.4", "26.4.1", "26.5-rc-1", "27.1", " 26.10 ", "26.4-snapshot-3", "26.4-pre-1"})
    EXPECT_TRUE(supports_join_params(yes)) << yes;
  // Refused forms include a suffix without a number, a five-digit number, and releases of one or
  // four parts.
  for (const char* no : {"1.21.4", "26.3", "26.4-beta", "26", "26.4.1.1", "26.4-rc", "26.4-rc-12345", "12345.1", "x"})
    EXPECT_FALSE(supports_join_params(no)) << no;
}

TEST(JoinAddress, Decorate) {
  const launch::JoinContext home{.src = "home"};
  const launch::JoinContext full{.src = "link", .ref = "abc_1", .id = "srv-9"};
  // At 200 characters the port alone decides: with 25570 the length is 200 + 1 + 20 = 221, without
  // one 200 + 200 + 20 + 13 = 433, against a limit of 255.
  const std::string long_host(200, 'a');
  struct Case {
    const char* name;
    std::string version;
    std::string address;
    launch::JoinContext join;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"old version keeps the plain address", "1.20.4", "myserver", home, std::nullopt},
      {"source added", "26.4", "myserver", home, "myserver?client=varu&src=home"},
      {"every parameter, port kept", "26.4", " play.example:25570 ", full,
       "play.example:25570?client=varu&src=link&ref=abc_1&_id=srv-9"},
      {"existing marker: only the source, after the existing query", "26.4", "myserver?client=varu", home,
       "myserver?client=varu&src=home"},
      {"user prefix: no id, prefix kept", "26.4", "party@myserver", full,
       "party@myserver?client=varu&src=link&ref=abc_1"},
      {"a query that doesn't decode", "26.4", "myserver?x=%zz", home, std::nullopt},
      {"a query that ends in a bare %", "26.4", "myserver?x=%4", home, std::nullopt},
      {"nothing left to add", "26.4", "myserver?client=varu", launch::JoinContext{}, std::nullopt},
      {"unknown source left out", "26.4", "myserver", launch::JoinContext{.src = "elsewhere"}, "myserver?client=varu"},
      {"host with a space", "26.4", "my server", home, std::nullopt},
      {"empty host", "26.4", "party@", home, std::nullopt},
      {"200-character host name without port is too long", "26.4", long_host, home, std::nullopt},
      {"200-character host name with a port fits", "26.4", long_host + ":25570", home,
       long_host + ":25570?client=varu&src=home"},
      {"IPv6 literal", "26.4", "[::1]:25565", home, "[::1]:25565?client=varu&src=home"},
  };
  for (const Case& c : cases) EXPECT_EQ(decorate_address(c.version, c.address, c.join), c.want) << c.name;
}

}  // namespace
}  // namespace varu::game::launch
