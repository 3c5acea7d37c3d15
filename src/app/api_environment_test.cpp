/*
 * Checks the base URL rule against one table of override values, then has Node read the addresses
 * of that same table, so the project's URL parser is compared with an independent one. The table
 * is built by a function because both tests walk it and the built-in addresses are looked up at
 * run time. The second test needs `node` on the path and a POSIX shell.
 */
#include "app/api_environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "core/endpoints.h"
#include "core/util/url_parts.h"
#include "core/util/utf8.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

using core::ApiEnv;

// The fixed tail of the warning, without the variable and value, so one search counts the warnings
// of every row.
constexpr std::string_view kWarning = "isn't an https URL; using the bundled data only";

std::string builtin(core::Endpoint id) { return std::string(core::endpoint_info(id).builtin); }

struct AddressCase {
  std::optional<std::string> value;  // VARU_API_URL; none: not set
  ApiEnv env;
  std::optional<std::string> want;
  bool warns;
};

// The escaped bytes matter: `\xFF\xFE` isn't UTF-8 and so counts as unset, while `\xE2\x80\x83`
// (em space) and `\xC2\xA0` (no-break space) must be trimmed like ASCII blanks. Rows that expect
// nothing differ in `warns`: "off" is a deliberate choice and stays silent, a refused address
// warns.
std::vector<AddressCase> address_cases() {
  const std::string production = builtin(core::Endpoint::ApiProduction);
  return {
      {std::nullopt, ApiEnv::Production, production, false},
      {std::nullopt, ApiEnv::Staging, builtin(core::Endpoint::ApiStaging), false},
      {std::nullopt, ApiEnv::Local, builtin(core::Endpoint::ApiLocal), false},
      {std::string("\xFF\xFE"), ApiEnv::Production, production, false},
      {std::string(""), ApiEnv::Staging, production, false},
      {std::string(" \t\xE2\x80\x83\n"), ApiEnv::Local, production, false},
      {std::string(" off\n"), ApiEnv::Production, std::nullopt, false},
      {std::string("OFF"), ApiEnv::Production, std::nullopt, true},
      {std::string("Off"), ApiEnv::Production, std::nullopt, true},
      {std::string("https://api.example.test/v2/"), ApiEnv::Production, "https://api.example.test/v2/", false},
      {std::string("\xE2\x80\x83https://api.example.test//\xC2\xA0"), ApiEnv::Production, "https://api.example.test//",
       false},
      {std::string("https://:secret@api.example.test"), ApiEnv::Production, "https://:secret@api.example.test", false},
      {std::string("https://me@api.example.test/"), ApiEnv::Production, std::nullopt, true},
      {std::string("https://me:pw@api.example.test/"), ApiEnv::Production, std::nullopt, true},
      {std::string("http://localhost:4001/api/"), ApiEnv::Production, "http://localhost:4001/api/", false},
      {std::string("http://LOCALHOST"), ApiEnv::Production, "http://LOCALHOST", false},
      {std::string("http://127.0.0.1"), ApiEnv::Production, "http://127.0.0.1", false},
      {std::string("http://[::1]:8080/"), ApiEnv::Production, "http://[::1]:8080/", false},
      {std::string("http://0.0.0.0:4001"), ApiEnv::Production, std::nullopt, true},
      {std::string("http://127.0.0.2"), ApiEnv::Production, std::nullopt, true},
      {std::string("http://api.example.test"), ApiEnv::Production, std::nullopt, true},
      {std::string("ftp://api.example.test"), ApiEnv::Production, std::nullopt, true},
      {std::string("wss://api.example.test"), ApiEnv::Production, std::nullopt, true},
      {std::string("api.example.test"), ApiEnv::Production, std::nullopt, true},
  };
}

// Passes the value as an argument, so a `VARU_API_URL` set where the tests run can't change the
// result.
TEST(ApiBaseUrl, VaruApiUrlRule) {
  for (const auto& c : address_cases()) {
    // A new folder and capture for each row keep one row's warning out of the next row's count.
    testing::TempDir dir;
    std::optional<std::string> got;
    std::size_t warnings = 0;
    {
      testing::LogCapture log(dir, "warn");
      got = api_base_url(c.env, c.value);
      warnings = log.count(kWarning);
      if (c.warns) {
        // The message must show the trimmed value. Reading `*c.value` is fine here, as the rows
        // that warn all have one.
        EXPECT_EQ(log.count("VARU_API_URL=" + std::string(core::trim_unicode(*c.value)) + " isn't"), 1u);
      }
    }
    const std::string row = c.value.value_or("<unset>");
    EXPECT_EQ(got, c.want) << row;
    EXPECT_EQ(warnings, c.warns ? 1u : 0u) << row;
  }
  EXPECT_EQ(api_environment(), ApiEnv::Production);
}

// Node's WHATWG URL parser, as a second reader: for every address it gives
// the scheme, the host and whether a user name is present ("-" when it
// doesn't parse).
std::vector<std::string> whatwg_reading(const testing::TempDir& dir, const std::vector<std::string>& inputs) {
  std::ostringstream script;
  // Prints one line for each input, "-" included, so line i of the output belongs to input i.
  // `slice(0, -1)` drops the colon that `protocol` ends with.
  script << "const inputs = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));\n"
            "for (const s of inputs) {\n"
            "  try { const u = new URL(s); console.log(u.protocol.slice(0, -1) + ' ' + u.hostname + ' ' + "
            "(u.username !== '')); }\n"
            "  catch { console.log('-'); }\n"
            "}\n";
  const auto script_path = dir.write("url.js", script.str());
  // The JSON list is written by hand. Escaping quotes and backslashes is enough, since the table's
  // trimmed addresses hold no control characters.
  std::string list = "[";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (i) list += ",";
    list += "\"";
    for (char ch : inputs[i]) {
      if (ch == '"' || ch == '\\') list += '\\';
      list += ch;
    }
    list += "\"";
  }
  list += "]";
  const auto list_path = dir.write("inputs.json", list);
  // The script is `argv[1]` for Node, which is why it reads the list from `argv[2]`.
  const std::string command = "node '" + script_path.string() + "' '" + list_path.string() + "'";
  FILE* out = popen(command.c_str(), "r");
  EXPECT_TRUE(out);
  std::vector<std::string> lines;
  if (!out) return lines;
  char buf[512];
  // Gathers the whole output before splitting it, so a line longer than the buffer isn't cut in
  // two.
  std::string text;
  while (std::fgets(buf, sizeof buf, out)) text += buf;
  // A shell that can't find `node` exits with a non-zero status, which fails here.
  EXPECT_EQ(pclose(out), 0);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ApiBaseUrl, SchemeHostAndUserAgreeWithWhatwgReader) {
  testing::TempDir dir;
  std::vector<std::string> inputs;
  for (const auto& c : address_cases())
    if (c.value && core::utf8_valid(*c.value)) {
      const std::string trimmed(core::trim_unicode(*c.value));
      // Leaves out "off", blanks and the bare host name, which have no scheme to compare.
      if (trimmed.find("://") != std::string::npos) inputs.push_back(trimmed);
    }
  const auto node = whatwg_reading(dir, inputs);
  // Must stop the test on a mismatch, because the loop below indexes `node` by input.
  ASSERT_EQ(node.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto ours = core::parse_url_parts(inputs[i]);
    ASSERT_TRUE(ours) << inputs[i];
    EXPECT_EQ(ours->scheme + " " + ours->host + " " + (ours->user.empty() ? "false" : "true"), node[i]) << inputs[i];
  }
}

// Pins the test on its own: the scheme's case is ignored, a password without a user name passes,
// and a user name or an empty host fails.
TEST(ApiBaseUrl, HttpsTest) {
  struct Case {
    std::string text;
    bool https;
  };
  const std::vector<Case> cases{
      {"https://api.example.test", true},
      {"HTTPS://API.example.test/x?y", true},
      {"https://:pw@api.example.test", true},
      {"https://u@api.example.test", false},
      {"http://api.example.test", false},
      {"https://", false},
      {"api.example.test", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(core::is_https_url(c.text), c.https) << c.text;
}

}  // namespace
}  // namespace varu::app
