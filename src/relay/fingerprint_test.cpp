// The certificate pin: its spellings, and which certificates of the
// stand-in relay it lets through; the system roots when there is none.
#include "relay/fingerprint.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "relay/client.h"
#include "relay/relay_test_support.h"
#include "relay/stand_in_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::relay {
namespace {

using testing::StandInRelay;
using testing::await_state;
using testing::pinned_config;
using Kind = RelayState::Kind;

constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(RelayPins, SpellingsOfOneFingerprintGiveOnePin) {
  EXPECT_EQ(sha256_hex("abc"), kAbc);
  std::string pairs;
  for (std::size_t i = 0; i < 64; i += 2) pairs += (i ? ":" : "") + std::string(kAbc).substr(i, 2);
  std::string upper = pairs;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string lines = std::string(kAbc).substr(0, 32) + "\r\n\t " + std::string(kAbc).substr(32) + "\f";
  for (const std::string& text : {std::string(kAbc), upper, lines}) {
    auto f = parse_fingerprint(text);
    ASSERT_TRUE(f) << text;
    EXPECT_EQ(pin_text(*f), kAbc) << text;
  }
  const std::string k(kAbc);
  for (const std::string& bad : {k.substr(0, 62), k + "ab", k.substr(0, 63) + "g", "+" + k.substr(1),
                                 "-" + k.substr(1), k.substr(0, 62) + "\xc3\xa9", std::string()})
    EXPECT_FALSE(parse_fingerprint(bad)) << bad;
}

TEST(RelayPins, OnlyTheEndEntityCertificateIsHashed) {
  EXPECT_EQ(pinned_cert_verify("abc", kAbc), std::nullopt);
  EXPECT_EQ(pinned_cert_verify("abd", kAbc), std::string(kNotPinned));
}

// A pinned certificate passes whatever its dates and names; another one
// fails the handshake, even a trusted one, even when the pin is its CA's.
TEST(RelayPins, HandshakesAcceptExactlyThePinnedCertificate) {
  varu::testing::TempDir dir;
  struct Case {
    std::string cert;
    std::string pin_of;  // "fingerprint", "ca_fingerprint", or another certificate's
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"expired", "fingerprint", true},
      {"othername", "fingerprint", true},
      {"ca", "fingerprint", true},
      {"ca", "ca_fingerprint", false},
      {"ca", "another", false},
  };
  for (const Case& c : cases) {
    StandInRelay relay({"-cert", c.cert, "-dir", dir.path().string()});
    ASSERT_TRUE(relay.ready());
    RelayConfig config = pinned_config(relay);
    config.fingerprint = c.pin_of == "another" ? std::string(kAbc) : relay.text(c.pin_of.c_str());
    // The CA is trusted too, which changes nothing for a pinned relay.
    if (c.cert == "ca") ::setenv("SSL_CERT_FILE", relay.text("ca_file").c_str(), 1);
    auto handle = relay_start(config);
    auto state = handle.state();
    if (c.accepted) {
      EXPECT_TRUE(await_state(state, Kind::Ready)) << c.cert << " " << state.borrow().error;
    } else {
      auto s = await_state(state, Kind::Reconnecting);
      ASSERT_TRUE(s) << c.cert;
      EXPECT_EQ(s->error, kNotPinned);
      EXPECT_EQ(relay.count("hello "), 0u);
    }
    std::move(handle).stop();
    ::unsetenv("SSL_CERT_FILE");
  }
}

// Without a pin the relay's chain and name are checked against the roots
// that SSL_CERT_FILE names; with none usable the client fails at once.
TEST(RelayPins, WithoutAPinTheTrustedRootsDecide) {
  varu::testing::TempDir dir;
  StandInRelay relay({"-cert", "ca", "-dir", dir.path().string()});
  ASSERT_TRUE(relay.ready());
  RelayConfig config = pinned_config(relay);
  config.fingerprint.reset();
  ::setenv("SSL_CERT_FILE", relay.text("ca_file").c_str(), 1);
  ::setenv("SSL_CERT_DIR", dir.path().string().c_str(), 1);
  {
    auto handle = relay_start(config);
    auto state = handle.state();
    EXPECT_TRUE(await_state(state, Kind::Ready)) << state.borrow().error;
    std::move(handle).stop();
  }
  {
    // A self-signed relay isn't signed by that CA.
    StandInRelay self({"-cert", "self", "-dir", dir.path().string()});
    RelayConfig c = pinned_config(self);
    c.fingerprint.reset();
    auto handle = relay_start(c);
    auto state = handle.state();
    auto s = await_state(state, Kind::Reconnecting);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->error.starts_with("the relay's certificate was refused")) << s->error;
    std::move(handle).stop();
  }
  {
    ::setenv("SSL_CERT_FILE", dir.write("empty.pem", "").c_str(), 1);
    ::setenv("SSL_CERT_DIR", (dir / "no-such-folder").c_str(), 1);
    auto handle = relay_start(config);
    auto state = handle.state();
    auto s = await_state(state, Kind::Failed);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->error, "no system root certificates: pin the relay's fingerprint");
    EXPECT_TRUE(relay.wait_line("conn "));
    EXPECT_EQ(relay.count("conn "), 1u);  // the first handshake only
    std::move(handle).stop();
  }
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
}

}  // namespace
}  // namespace varu::relay
