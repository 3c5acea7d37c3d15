/*
 * Pins down the address rules with tables of input and expected result, where an empty optional
 * means the text must be refused. The parser, the printer, the resolver-error matcher and the
 * public-name filter are each called directly, with no network or fixture. Many rows come in pairs
 * on either side of a limit, so a shifted bound fails one of them.
 */
#include "online/server_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace varu::online {
namespace {

// Results are compared as whole structs, so `port_given` counts too: "lobby" and "lobby:25565"
// share a port yet are different values.
TEST(ParseServerAddress, Forms) {
  struct Case {
    std::string text;
    std::optional<ServerAddress> want;  // none: invalid
  };
  // The bücher literal is split in two because a hex escape takes in every hex digit after it, and
  // the "c" of "cher" is one. The 255 and 256 letter rows mark the host limit; they also show that
  // the parser, unlike the normaliser, has no 63-byte limit on a label.
  const std::vector<Case> cases{
      {"lobby", ServerAddress{"lobby", 25565, false}},
      {"lobby:25566", ServerAddress{"lobby", 25566, true}},
      {"  lobby:25566 \xE3\x80\x80", ServerAddress{"lobby", 25566, true}},
      {"lobby:00080", ServerAddress{"lobby", 80, true}},
      {"lobby:25565", ServerAddress{"lobby", 25565, true}},
      {"::1", ServerAddress{"::1", 25565, false}},
      {"[::1]:25570", ServerAddress{"::1", 25570, true}},
      {"[::1]", ServerAddress{"::1", 25565, false}},
      {"2001:db8::7", ServerAddress{"2001:db8::7", 25565, false}},
      {"Play.Example.COM", ServerAddress{"Play.Example.COM", 25565, false}},
      {"my_server.example", ServerAddress{"my_server.example", 25565, false}},
      {"b\xC3\xBC""cher.de", ServerAddress{"xn--bcher-kva.de", 25565, false}},
      {"[::1]x", std::nullopt},
      {"[::1]:", std::nullopt},
      {"[lobby]:25565", std::nullopt},
      {"[::1", std::nullopt},
      {"a:b:c", std::nullopt},
      {"lobby:0", std::nullopt},
      {"lobby:65536", std::nullopt},
      {"lobby:123456", std::nullopt},
      {"lobby:", std::nullopt},
      {"lobby:+80", std::nullopt},
      {"lobby:-1", std::nullopt},
      {":25565", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {".lobby", std::nullopt},
      {"lob..by", std::nullopt},
      {"lob by", std::nullopt},
      {"lob/by", std::nullopt},
      {std::string(256, 'a'), std::nullopt},
      {std::string(255, 'a'), ServerAddress{std::string(255, 'a'), 25565, false}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed text
  // tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(parse_server_address(c.text), c.want) << c.text;
}

// Each parse result is dereferenced unchecked, so these inputs must stay valid ones. "::1" gains
// brackets on the way out, while a port typed as 25565 is still printed although it equals the
// default.
TEST(ParseServerAddress, DisplayHost) {
  EXPECT_EQ(display_host(*parse_server_address("lobby:25566")), "lobby:25566");
  EXPECT_EQ(display_host(*parse_server_address("lobby")), "lobby");
  EXPECT_EQ(display_host(*parse_server_address("[::1]:25570")), "[::1]:25570");
  EXPECT_EQ(display_host(*parse_server_address("::1")), "[::1]");
  EXPECT_EQ(display_host(*parse_server_address("lobby:25565")), "lobby:25565");
}

// The two false rows are failures that don't say the name is missing: a refused connection means
// it resolved, and a temporary failure leaves the question open.
TEST(ParseServerAddress, UnknownHostTexts) {
  EXPECT_TRUE(is_unknown_host("Name or service not known"));
  EXPECT_TRUE(is_unknown_host("NAME OR SERVICE NOT KNOWN"));
  EXPECT_TRUE(is_unknown_host("No address associated with hostname"));
  EXPECT_TRUE(is_unknown_host("nodename nor servname provided"));
  EXPECT_FALSE(is_unknown_host("Connection refused"));
  EXPECT_FALSE(is_unknown_host("Temporary failure in name resolution"));
}

TEST(NormalizeServerAddress, PublicNamesOnly) {
  // The longest label allowed; the row that adds one more "a" makes 64 and must fail.
  const std::string label63(63, 'a');
  // 100 bytes: four labels of 24 and ".com" (24*4 + 3 dots = 99, plus "com" - 3 = 100).
  const std::string host100 = std::string(24, 'a') + "." + std::string(24, 'b') + "." + std::string(24, 'c') + "." +
                              std::string(21, 'd') + ".com";
  // Three labels of 24, three dots, one label of 21 and ".com" make 72 + 3 + 21 + 4 = 100. The
  // rows below depend on that exact size: this host passes and the same host with an "e" in front,
  // 101 bytes, doesn't.
  ASSERT_EQ(host100.size(), 100u);
  struct Case {
    std::string host;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases{
      {"  Play.Example.COM. ", "play.example.com"},
      {"play.example.com...", "play.example.com"},
      {"mc.example.com:25565", std::nullopt},
      {"localhost", std::nullopt},
      {"server", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"...", std::nullopt},
      {"192.168.1.10", std::nullopt},
      {"[2001:db8::1]", std::nullopt},
      {"::1", std::nullopt},
      {"[::ffff:10.0.0.1]", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"1.2.3.4.nip.io", std::nullopt},
      {"nip.io", std::nullopt},
      {"a.b.lvh.me", std::nullopt},
      {"mynip.io", "mynip.io"},
      {"nip.io.example.com", "nip.io.example.com"},
      {"10-0-0-1.example.com", std::nullopt},
      {"a.10.0.0.1.example.com", std::nullopt},
      {"ip-192-168-1-20.example.net", std::nullopt},
      {"mc.192.168.0.5.host.net", std::nullopt},
      {"10-0-1.example.com", "10-0-1.example.com"},
      {"mc-2024-01-05.example.com", "mc-2024-01-05.example.com"},
      {"007.1.2.3.example.com", std::nullopt},
      {"x.local", std::nullopt},
      {"printer.lan", std::nullopt},
      {"foo.home.arpa", std::nullopt},
      {"game.test", std::nullopt},
      {"a.localdomain", std::nullopt},
      {"local.example.com", "local.example.com"},
      {"ex_ample.com", std::nullopt},
      {"b\xC3\xBC""cher.de", std::nullopt},
      {"xn--bcher-kva.de", "xn--bcher-kva.de"},
      {host100, host100},
      {"e" + host100, std::nullopt},
      {label63 + ".com", label63 + ".com"},
      {label63 + "a.com", std::nullopt},
      {"a..b.com", std::nullopt},
      {".a.com", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_server_address(c.host), c.want) << c.host;
}

// Calls the matcher directly, because through normalize_server_address a refusal could come from
// another check.
TEST(NormalizeServerAddress, WildcardSuffixIsAWholeLabel) {
  EXPECT_TRUE(is_wildcard_dns_host("x.nip.io"));
  EXPECT_TRUE(is_wildcard_dns_host("sslip.io"));
  EXPECT_FALSE(is_wildcard_dns_host("mynip.io"));
  EXPECT_FALSE(is_wildcard_dns_host("nip.io.example.com"));
}

}  // namespace
}  // namespace varu::online
