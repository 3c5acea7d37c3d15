#include "core/util/server_key.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace varu::core {
namespace {

TEST(ServerAddressKey, CaseSpacesAndTheDefaultPortOnly) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"  Play.Example.ORG:25565 ", "play.example.org"},
      {"play.example.org:25566", "play.example.org:25566"},
      {"play.example.org.", "play.example.org."},
      {"[::1]:25565", "[::1]"},
      {"::1", "::1"},
      {"a.example?x=Y", "a.example?x=y"},
      {":25565", ""},
      {"\u00a0Alpha:25565\u2003", "alpha"},
  };
  for (const auto& [address, key] : cases) EXPECT_EQ(server_address_key(address), key) << address;
}

}  // namespace
}  // namespace varu::core
