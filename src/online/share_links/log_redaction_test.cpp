#include "online/share_links/log_redaction.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "auth/secret.h"
#include "core/log.h"
#include "tests/support/child_test.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::online {
namespace {

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

// Every secret shape is hidden alike in a shared log and in launcher.log:
// each line carries one secret, which neither path may let through.
TEST(RedactLogTextTest, EverySecretShapeThroughBothPaths) {
  struct Shape {
    const char* name;
    std::string line;
    std::string secret;
  };
  const std::vector<Shape> shapes = {
      {"bearer header", "Authorization: Bearer abcDEF123456ghi", "abcDEF123456ghi"},
      {"xbox header", "Authorization: XBL3.0 x=1234567890;eyJzecretXboxToken", "zecretXboxToken"},
      {"bare refresh token", "stored M.C532_BAY.0.U.-CsomeRefresh!Token*here$ ok", "someRefresh"},
      {"refresh token member", R"({"refresh_token":"0.AAAArefresh1234"})", "AAAArefresh1234"},
      {"oauth code in a link", "GET /callback?code=M0ab-cdEF.gh_12&state=xyz", "M0ab-cdEF"},
      {"device code member", R"({"device_code": "BAQABAAEAAAAmoFfGtYxvRrNriQdPKIZ-dev"})", "BAQABAAEAAAAmo"},
      {"rps ticket", R"({"Properties":{"RpsTicket":"d=EwAoA+pvBAAUticketBody"}})", "EwAoA+pvBAAU"},
      {"access token option", "java --accessToken abcdef.ghijkl --version 1.21", "abcdef.ghijkl"},
      {"session option", "--session=sess1234abcd --xuid 2535400000000001", "sess1234abcd"},
      {"xuid option", "--xuid 2535400000000001", "2535400000000001"},
      {"session id line", "(Session ID is token:abcdef123456:profile)", "abcdef123456"},
      {"signed web token", "token eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.SflKxwRJSMeKKF2QT4", "SflKxwRJSMeKKF2QT4"},
      {"encrypted xbox token", "eyJlbmMiOiJBMTI4Q0JD.part2xx.part3xx.part4xx.part5xx", "part5xx"},
      {"access token pair", "AccessToken=abcdefgh12345678", "abcdefgh12345678"},
  };
  varu::testing::TempDir dir;
  varu::testing::LogCapture capture(dir, "info");
  auth::secret::install_log_redaction();
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::string shared = redact_log_text(shape.line, {});
    EXPECT_EQ(shared.find(shape.secret), std::string::npos) << shared;
    EXPECT_NE(shared.find("<hidden>"), std::string::npos) << shared;
    core::log::info("varu_online::test", "{}", shape.line);
  }
  const std::string log = capture.text();
  for (const auto& shape : shapes) EXPECT_EQ(log.find(shape.secret), std::string::npos) << shape.name << "\n" << log;
}

TEST(RedactLogTextTest, Table) {
  const RedactionContext context{.user_names = {"bob"}};
  const std::vector<Case> cases = {
      {"access token option", "java --accessToken abc.def --uuid 1234", "java --accessToken <hidden> --uuid 1234"},
      {"option with =", "--session=xyz --xuid 99 --clientId=c1 --uuid-token t", "--session=<hidden> --xuid <hidden> --clientId=<hidden> --uuid-token <hidden>"},
      {"json refresh token", R"({"refresh_token": "M.abc-def", "x": 1})", R"({"refresh_token": "<hidden>", "x": 1})"},
      {"key value any case", "AccessToken=abc sessionId: 77}", "AccessToken=<hidden> sessionId: <hidden>}"},
      {"session id is", "Session ID is token:abc:def now", "Session ID is <hidden> now"},
      {"environment line", "  USERNAME=bob\nMYUSERNAME=bob\nHOSTNAME=box\r\n", "  USERNAME=<hidden>\nMYUSERNAME=bob\nHOSTNAME=<hidden>\n"},
      {"web token", "auth eyJhbGciOiJ.eyJzdWIiOiIx.SflKxwRJSMeKKF2Q end", "auth <hidden> end"},
      {"short web token stays", "eyJabc.defghijkl.mnopqrstu", "eyJabc.defghijkl.mnopqrstu"},
      {"email", "mail me: Some.One+x@mail.example.org!", "mail me: <email>!"},
      {"windows profile", "C:\\Users\\Alice Smith\\AppData\\x", "C:\\Users\\<user>\\AppData\\x"},
      {"unix home", "/home/alice/.minecraft and /Users/al:8", "/home/<user>/.minecraft and /Users/<user>:8"},
      {"user name between slashes", "/srv/bob/logs\nbob joined the game", "/srv/<user>/logs\nbob joined the game"},
      {"user name between backslashes", "D:\\games\\bob\\x bob", "D:\\games\\<user>\\x bob"},
      {"addresses", "127.0.0.1 0.0.0.0 192.168.1.20 999.1.1.1 10.0.0.256", "127.0.0.1 0.0.0.0 <ip> 999.1.1.1 10.0.0.256"},
      {"ipv6", "fe80::1 and 2001:db8:0:0:0:0:2:1 and ::1", "<ip> and <ip> and ::1"},
      {"accented letter before an address", "é1.2.3.4 x1.2.3.4 _1.2.3.4 -1.2.3.4", "é1.2.3.4 x1.2.3.4 _1.2.3.4 -<ip>"},
      {"arabic-indic digits", "at \xd9\xa1.\xd9\xa2.\xd9\xa3.\xd9\xa4 now", "at <ip> now"},
      // A full IPv6 form glued to a letter falls back to the compressed
      // form, which has no boundary; a lone full form is kept whole.
      {"full ipv6 after a letter", "\xc3\xa9" "1:2:3:4:5:6:7:8", "\xc3\xa9" "1:2:3:4:5:6:7:8"},
      {"no-break space before a token", "--accessToken\xc2\xa0tok", "--accessToken\xc2\xa0tok"},
      {"no-break space inside a pair", "access_token=\xc2\xa0secret1", "access_token=\xc2\xa0<hidden>"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_log_text(c.in, context), c.out) << c.name;
}

TEST(RedactLogTextTest, ContextSecretsAndEmails) {
  const RedactionContext context{.user_names = {}, .emails = {"bob@home"}, .secrets = {"1234567", "s3cr3tvalue"}};
  EXPECT_EQ(redact_log_text("x s3cr3tvalue 1234567 mail bob@home", context), "x <hidden> 1234567 mail <email>");
}

TEST(RedactLogTextTest, MatchesPerlOnGeneratedLogs) {
  if (std::system("perl -e 1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "perl missing";
  const char* source = std::getenv("VARU_TEST_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::string script = std::string(source) + "/tests/peers/redact_reference.pl";

  const std::vector<std::string> pieces = {
      "--accessToken ", "--session=", "\"access_token\": \"", "refresh_token=", "Session ID is ", "\nUSERNAME=",
      "\n  LOGNAME=", "eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.SflKxwRJSMeKKF2QT4", "someone@example.com", "a.b@c-d.co.uk",
      "C:\\Users\\Bob\\AppData", "/home/bob/.minecraft", "/Users/carol/x", "/srv/bob/", "\\bob\\", "192.168.1.20",
      "127.0.0.1", "0.0.0.0", "10.1.2.3", "256.1.1.1", "1.2.3.4.5", "fe80::1", "2001:db8::ff00:42:8329",
      "1:2:3:4:5:6:7:8", "abcd::", "::", "é", "ü", "ж", "中", "\xc2\xa0", "\xe2\x80\x83", "\xd9\xa3", "٣.٤.٥.٦",
      " ", " ", "\n", "\r\n", "\t", ":", "=", "\"", ",", "}", "/", "\\", "x", "7", "a", "F", "_", "-", ".", "@",
      "bob", "token", "xuid: 42", "clientToken = 'q'"};
  std::mt19937 random(20261227);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  testing::TempDir dir;
  for (int round = 0; round < 20; ++round) {
    std::string log;
    for (int i = 0; i < 3000; ++i) log += pieces[pick(random)];
    const auto in = dir.write("in.log", log);
    const auto out = dir / "out.log";
    const std::string command = "perl -CSDA " + testing::shell_quote(script) + " bob carol < " +
                                testing::shell_quote(in.string()) + " > " + testing::shell_quote(out.string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string expected = testing::TempDir::read(out);
    const std::string got = redact_log_text(log, {.user_names = {"bob", "carol"}});
    if (got != expected) {
      std::size_t at = 0;
      while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
      const std::size_t from = at > 40 ? at - 40 : 0;
      FAIL() << "round " << round << " differs at " << at << "\nours:  " << got.substr(from, 100)
             << "\nperl:  " << expected.substr(from, 100);
    }
  }
}

std::string lines(std::size_t n) {
  std::string s;
  for (std::size_t i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST(LogTailForShareTest, LineLimit) {
  const std::string exact = lines(25'000);
  EXPECT_EQ(log_tail_for_share(exact), exact);
  const std::string over = lines(25'001);
  EXPECT_EQ(log_tail_for_share(over), over.substr(over.find('\n') + 1));
  // A last line without a line feed counts.
  const std::string unterminated = exact + "last";
  EXPECT_EQ(log_tail_for_share(unterminated), unterminated.substr(unterminated.find('\n') + 1));
  EXPECT_EQ(log_tail_for_share(""), "");
}

TEST(LogTailForShareTest, ByteLimitKeepsCharacters) {
  // Few long lines of two-byte characters, 11 MiB in all, with one odd byte
  // in front so the cut falls inside a character.
  std::string text = "x";
  const std::string line = std::string(1 << 20, 'a') + "\n";
  std::string wide;
  for (int i = 0; i < (1 << 19); ++i) wide += "\xc3\xa9";
  for (int i = 0; i < 11; ++i) text += (i % 2 ? line : wide + "\n");
  const std::string_view tail = log_tail_for_share(text);
  EXPECT_LE(tail.size(), 10'485'760u);
  EXPECT_GE(tail.size(), 10'485'759u);
  EXPECT_NE(static_cast<unsigned char>(tail.front()) & 0xC0, 0x80);
  EXPECT_TRUE(text.ends_with(tail));
}

TEST(UserRedactionListTest, HomeAndUserVariables) {
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  auto run = [](const char* home, const char* user, const char* username, const char* logname) {
    setenv("HOME", home, 1);
    for (auto [name, value] : {std::pair{"USER", user}, {"USERNAME", username}, {"LOGNAME", logname}})
      value ? setenv(name, value, 1) : unsetenv(name);
    return user_redaction_list();
  };
  EXPECT_EQ(run("/home/alice/", "alice", "b", "carol").user_names, (std::vector<std::string>{"alice", "carol"}));
  EXPECT_EQ(run("/", "dave", nullptr, "dave").user_names, (std::vector<std::string>{"dave"}));
  const auto context = run("/home/erin", nullptr, nullptr, nullptr);
  EXPECT_EQ(context.user_names, (std::vector<std::string>{"erin"}));
  EXPECT_TRUE(context.emails.empty() && context.secrets.empty());
  setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace varu::online
