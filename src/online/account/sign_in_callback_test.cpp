/*
 * Runs a table of links through the parser, where a wanted nullopt means the link is refused and
 * an empty C means it is accepted without values.
 */
#include "online/account/sign_in_callback.h"

#include <gtest/gtest.h>

namespace varu::online {
namespace {

TEST(SignInCallback, OnlyTheCallbackLinkWithItsFirstValues) {
  using C = SignInCallback;
  struct Case {
    std::string text;
    std::optional<C> want;
  };
  const std::vector<Case> cases{
      {"varu://auth/callback?code=abc&state=xyz", C{.code = "abc", .state = "xyz"}},
      {"  VARU://Auth/callback//?state=s&code=c&code=second#frag \n", C{.code = "c", .state = "s"}},
      {"varu://auth/callback?error=access_denied&error_description=You+said+no%21&other=1",
       C{.error = "access_denied", .error_description = "You said no!"}},
      {"varu://auth/callback", C{}},
      {"varu://auth:99/callback?code=%FF", C{.code = "\xEF\xBF\xBD"}},
      {"varu://auth/Callback?code=a", std::nullopt},
      {"varu://auth/callback/x?code=a", std::nullopt},
      {"varu://other/callback?code=a", std::nullopt},
      {"https://auth/callback?code=a", std::nullopt},
      {"not a link", std::nullopt},
      {"varu://auth/callback?code=" + std::string(2030, 'a'), std::nullopt},
      // The length counts after trimming: 2048 bytes pass, 2049 don't.
      {" \t" + std::string("varu://auth/callback?code=") + std::string(2048 - 26, 'a') + "\n",
       C{.code = std::string(2048 - 26, 'a')}},
      {"varu://auth/callback?code=" + std::string(2049 - 26, 'a'), std::nullopt},
      {"varu://auth/callback?state=first&state=second&code=c", C{.code = "c", .state = "first"}},
  };
  // Comparing whole optionals also catches a value that should have stayed absent.
  for (const auto& c : cases) EXPECT_EQ(parse_sign_in_callback(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace varu::online
