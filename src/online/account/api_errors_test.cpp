#include "online/account/api_errors.h"

#include <gtest/gtest.h>

namespace varu::online {
namespace {

struct Coded {
  std::string code;
  std::string message;
  std::string detail;
};

Coded coded(const core::CoreError& e) {
  const auto* area = e.get<core::AreaError>();
  EXPECT_TRUE(area);
  if (!area) return {};
  EXPECT_TRUE(area->said.params.empty());
  return {area->said.code, area->said.english, area->detail.value_or("")};
}

TEST(ApiErrorBody, ReadsBothFormsAndLosesEverythingOnAnyFault) {
  struct Case {
    std::string body;
    ApiErrorBody want;
  };
  const std::vector<Case> cases{
      {R"({"error":"limit","x":{"y":[1]},"tries_left":3,"retry_after":60})", {"limit", 3, 60}},
      {R"( ["code_expired", 2] )", {"code_expired", 2, std::nullopt}},
      {R"({"tries_left":null,"retry_after":null})", {}},
      {R"({"retry_after":4294967295})", {"", std::nullopt, 4294967295u}},
      // Faults: nothing survives.
      {"", {}},
      {"  \n", {}},
      {"<html>", {}},
      {R"("limit")", {}},
      {R"(["a",1,2,3])", {}},
      {R"({"error":"limit","error":"limit"})", {}},
      {R"({"error":null})", {}},
      {R"({"error":"too_many_tries","retry_after":-1})", {}},
      {R"({"error":"limit","tries_left":1.5})", {}},
      {R"({"error":"limit","tries_left":"2"})", {}},
      {R"({"error":"limit","retry_after":4294967296})", {}},
      {R"({"error":"limit"} x)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_api_error_body(c.body), c.want) << c.body;
}

TEST(VaruApiError, ServiceStringFirstThenStatus) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string code;
    std::string message_start;
  };
  const std::vector<Case> cases{
      {429, R"({"error":"invalid_code"})", "varu_invalid_code", "That code isn't right."},
      {400, R"({"error":"invalid_grant"})", "varu_signed_out", "You're signed out"},
      {401, R"({"error":"invalid_token"})", "varu_api_error", "The Varu servers refused the sign-in."},
      {403, R"({"error":"recovery_only"})", "varu_recovery_only", "Connect a new Discord"},
      {400, R"({"error":"challenge_expired"})", "varu_challenge_expired", "The check took too long."},
      {400, R"({"error":"Invalid_grant"})", "varu_api_error", "The Varu servers answered with an error."},
      {400, R"({"error":" invalid_grant"})", "varu_api_error", "The Varu servers answered with an error."},
      {429, R"({"error":"too_many_tries","retry_after":-1})", "varu_busy", "Too many tries. Wait"},
      {429, "", "varu_busy", "Too many tries. Wait"},
      {401, "", "varu_api_error", "The Varu servers answered with an error."},
  };
  for (const auto& c : cases) {
    const Coded got = coded(varu_api_error({c.status, "https://api.test/me", c.body}));
    EXPECT_EQ(got.code, c.code) << c.status << " " << c.body;
    EXPECT_EQ(got.message.rfind(c.message_start, 0), 0u) << got.message;
  }
  EXPECT_EQ(coded(varu_api_error({401, "https://api.test/me", ""})).detail, "HTTP 401 from https://api.test/me: ");
}

TEST(HttpErrorDetail, OneLineMaskedAndCutAtCharacters) {
  const std::string url = "https://api.test/x";
  auto detail = [&](std::string body) { return http_error_detail({502, url, std::move(body)}); };
  EXPECT_EQ(detail("<html>\n\t<body>  Bad\r\ngateway </body>\n</html>\n"),
            "HTTP 502 from " + url + ": <html> <body> Bad gateway </body> </html>");
  const std::string invalid = std::string("a\xFF") + "b";
  const std::string replaced = std::string("a\xEF\xBF\xBD") + "b";
  EXPECT_EQ(detail(invalid), "HTTP 502 from " + url + ": " + replaced);

  // 300 characters stay whole; 301 lose the last and gain "…", never
  // splitting the two-byte character at the cut.
  const std::string e_acute = "\xC3\xA9";
  std::string three_hundred;
  for (int i = 0; i < 300; ++i) three_hundred += e_acute;
  EXPECT_EQ(detail(three_hundred), "HTTP 502 from " + url + ": " + three_hundred);
  EXPECT_EQ(detail(three_hundred + "x"), "HTTP 502 from " + url + ": " + three_hundred + "\u2026");
  EXPECT_EQ(detail("x" + three_hundred), "HTTP 502 from " + url + ": x" + three_hundred.substr(0, 598) + "\u2026");

  const std::string token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhYmMifQ.c2lnbmF0dXJlLXZhbHVl";
  for (const std::string& body :
       {std::string(R"({"access_token":"s3cr3t-value-123","error":"x"})"), std::string("echo: Bearer s3cr3t-value-123"),
        std::string(R"({"refresh_token": "s3cr3t-value-123"})")}) {
    const std::string d = detail(body);
    EXPECT_EQ(d.find("s3cr3t-value-123"), std::string::npos) << d;
    EXPECT_NE(d.find("***"), std::string::npos) << d;
  }
  EXPECT_EQ(detail("jwt " + token).find(token), std::string::npos);
}

}  // namespace
}  // namespace varu::online
