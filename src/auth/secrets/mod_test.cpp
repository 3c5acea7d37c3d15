/*
 * Checks the JSON form of a token record, the clearing of the sign-in chain and the in-memory
 * store, with no files or keychain involved. Most tests start from one record with every slot
 * filled and compare whole records or exact text.
 */
#include "auth/secrets/mod.h"

#include <gtest/gtest.h>

namespace varu::auth {
namespace {

// Each token text is different, so two swapped slots would show. The quote in the first one
// exercises escaping, and -40 a negative expiry.
Secrets full() {
  Secrets s;
  s.ms_refresh_token = SecretText(std::string_view("r\"1"));
  s.ms_access = ExpiringToken{SecretText(std::string_view("a")), 10};
  s.xbox = XboxToken{SecretText(std::string_view("x")), "u", 20};
  s.xsts = XboxToken{SecretText(std::string_view("s")), "u", 30};
  s.minecraft = ExpiringToken{SecretText(std::string_view("m")), -40};
  s.varu_refresh_token = SecretText(std::string_view("v"));
  s.varu_recovery = true;
  return s;
}

TEST(SecretsJson, WritesInOrderAndReadsBack) {
  const auto text = secrets_to_json(full(), false);
  EXPECT_EQ(text.view(),
            R"({"msRefreshToken":"r\"1","msAccess":{"token":"a","expiresAt":10},"xbox":{"token":"x","uhs":"u","expiresAt":20},)"
            R"("xsts":{"token":"s","uhs":"u","expiresAt":30},"minecraft":{"token":"m","expiresAt":-40},"varuRefreshToken":"v","varuRecovery":true})");
  auto back = secrets_from_json(text.view(), "t");
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, full());

  // With the earlier members absent, the one that is written must not start with a comma.
  Secrets only;
  only.varu_refresh_token = SecretText(std::string_view("v"));
  EXPECT_EQ(secrets_to_json(only, false).view(), R"({"varuRefreshToken":"v"})");
  EXPECT_EQ(secrets_to_json(Secrets{}, false).view(), "{}");
  EXPECT_EQ(secrets_to_json(Secrets{}, true).view(), "{}");
}

TEST(SecretsJson, ReadingRules) {
  struct Case {
    const char* text;
    bool readable;
    bool has_minecraft;
  };
  // Null empties a token slot and unknown keys are ignored. A missing required member, a repeated
  // key, null for the flag and an array instead of an object each make the text unreadable.
  const Case cases[] = {
      {R"({"xbox":null})", true, false},
      {R"({"minecraft":{"token":"t","expiresAt":5},"other":[1,2]})", true, true},
      {R"({"minecraft":{"token":"t"}})", false, false},
      {R"({"minecraft":{"token":"t","expiresAt":5},"minecraft":{"token":"t","expiresAt":5}})", false, false},
      {R"({"varuRecovery":null})", false, false},
      {R"([])", false, false},
  };
  for (const auto& c : cases) {
    auto r = secrets_from_json(c.text, "t");
    EXPECT_EQ(r.has_value(), c.readable) << c.text;
    if (r) {
      EXPECT_EQ(r->minecraft.has_value(), c.has_minecraft) << c.text;
    }
  }
}

TEST(Secrets, ZeroizeEmptiesFromTheLinkDown) {
  struct Case {
    TokenKind from;
    bool access, xbox, xsts;
  };
  // The flags tell which slots survive: starting at Xbox keeps the access token alone of the
  // three.
  for (const Case c : {Case{TokenKind::MsAccess, false, false, false}, Case{TokenKind::Xbox, true, false, false},
                       Case{TokenKind::Xsts, true, true, false}}) {
    Secrets s = full();
    s.zeroize(c.from);
    EXPECT_EQ(s.ms_access.has_value(), c.access);
    EXPECT_EQ(s.xbox.has_value(), c.xbox);
    EXPECT_EQ(s.xsts.has_value(), c.xsts);
    // Tokens outside the chain must outlast every call.
    EXPECT_TRUE(s.minecraft && s.ms_refresh_token);
  }
}

TEST(MemoryStore, LoadSaveDelete) {
  MemoryStore store;
  EXPECT_FALSE(*store.load("a"));
  ASSERT_TRUE(store.save("a", full()));
  // The first star unwraps the result, the second the optional.
  EXPECT_EQ(**store.load("a"), full());
  ASSERT_TRUE(store.remove("a"));
  ASSERT_TRUE(store.remove("a"));
  EXPECT_FALSE(*store.load("a"));
}

}  // namespace
}  // namespace varu::auth
