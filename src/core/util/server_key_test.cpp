/*
 * Runs a table of addresses through the key function, pairing forms that must be changed with near
 * misses that must stay as they are.
 */
#include "core/util/server_key.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace varu::core {
namespace {

TEST(ServerAddressKey, CaseSpacesAndTheDefaultPortOnly) {
  // The port ending is matched as text, not as a number, so "host:025565" stays whole. Lowering
  // covers the whole address, not just the host, which is why "?x=Y" becomes "?x=y".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"  Play.Example.ORG:25565 ", "play.example.org"},
      {"play.example.com", "play.example.com"},
      {"\xC2\xA0PLAY.EXAMPLE.COM\t", "play.example.com"},
      {"play.example.org:25566", "play.example.org:25566"},
      {"play.example.org.", "play.example.org."},
      {"play.example.org.:25565", "play.example.org."},
      {"[::1]:25565", "[::1]"},
      {"::1", "::1"},
      {":25565", ""},
      {"", ""},
      {"host:025565", "host:025565"},
      {"a.example?x=Y", "a.example?x=y"},
      {"\xC3\x84.example", "\xC3\x84.example"},  // only ASCII letters are lowered
      {"\u00a0Alpha:25565\u2003", "alpha"},
  };
  for (const auto& [address, key] : cases) EXPECT_EQ(server_address_key(address), key) << address;
}

}  // namespace
}  // namespace varu::core
