/*
 * Feeds short YAML sections through the reader and the checker and compares the message a user
 * would see. The helpers parse, read and validate in that order, so a table row needs only its
 * text and the problem expected. The name of the token variable is tested on sections that are
 * read but not validated.
 */
#include "dev/manifest/share_section.h"

#include <gtest/gtest.h>

#include "core/command_error.h"

namespace varu::dev {
namespace {

// Each `value()` throws when its step fails: the parse, the read, then the section being present.
// A text given here must therefore be readable, and only rules of `validate_share` can be tested
// through it.
ShareSpec share(const std::string& text) {
  return read_share_section(read_yaml_value(text, "varu-dev.yml").value()).value().value();
}

// The check's problem, or "" when the section passes.
std::string problem_of(const std::string& text) {
  auto r = validate_share(share(text));
  return r ? "" : core::error_user_message(r.error());
}

// The row with both a bad host and the prefix "-x" pins the order, as only the relay's problem is
// reported. Rows such as `[A, lobby]` also show that a link can be written as a list of label and
// prefix.
TEST(ShareSection, ChecksInOrder) {
  const std::string hex64(64, 'a');
  std::string pairs;
  // Gives 32 pairs with 31 colons between them, in mixed case, so both the removal of colons and
  // upper-case digits are covered.
  for (int i = 0; i < 32; ++i) pairs += (i ? ":" : "") + std::string("Ab");
  struct Case {
    std::string text;
    std::string problem;  // "" passes
  };
  // Lengths are tried just past their limits: 63 and 65 digits for the fingerprint, 33 characters
  // for a port's name.
  const Case cases[] = {
      {"relay: tunnel:4433", ""},
      {"relay: 'tunnel:+4433'", ""},
      {"relay: '[::1]:4433'", ""},
      {"relay: '  '", "share.relay is required: the relay's tunnel, host:port"},
      {"relay: tunnel", "share.relay: \"tunnel\" isn't host:port"},
      {"relay: ':4433'", "share.relay: \":4433\" isn't host:port"},
      {"relay: tunnel:0", "share.relay: \"tunnel:0\" isn't host:port"},
      {"relay: tunnel:70000", "share.relay: \"tunnel:70000\" isn't host:port"},
      {"relay: tunnel:-1", "share.relay: \"tunnel:-1\" isn't host:port"},
      {"relay: 'tun nel:1'\nlinks: [[a, -x]]", "share.relay: \"tun nel:1\" isn't host:port"},
      {"relay: a:1\nfingerprint: '" + pairs + "'", ""},
      {"relay: a:1\nfingerprint: ' " + hex64 + " '", ""},
      {"relay: a:1\nfingerprint: ' '", ""},
      {"relay: a:1\nfingerprint: " + hex64.substr(1), "share.fingerprint: a SHA-256 in hex (64 digits, `:` allowed)"},
      {"relay: a:1\nfingerprint: " + hex64 + "a", "share.fingerprint: a SHA-256 in hex (64 digits, `:` allowed)"},
      {"relay: a:1\ntoken_env: ' '", ""},
      {"relay: a:1\ntoken_env: 1TOKEN", "share.token_env: \"1TOKEN\" isn't a variable's name"},
      {"relay: a:1\ntoken_env: MY-TOKEN", "share.token_env: \"MY-TOKEN\" isn't a variable's name"},
      {"relay: a:1\nminecraft: 0", "share.minecraft: a port from 1 to 65535"},
      {"relay: a:1\nudp: {Voice: 1}", "share.udp: the name \"Voice\" may only hold a-z, 0-9 and - (32 at most)"},
      {"relay: a:1\nudp: {" + std::string(33, 'a') + ": 1}",
       "share.udp: the name \"" + std::string(33, 'a') + "\" may only hold a-z, 0-9 and - (32 at most)"},
      {"relay: a:1\nhttp: {web: 0}", "share.http.web: a port from 1 to 65535"},
      {"relay: a:1\nlinks: [{label: ' ', prefix: a}]", "share.links[0].label is empty"},
      {"relay: a:1\nlinks: [[A, lobby], [B, lobby]]", "share.links[1].prefix: \"lobby\" is given twice"},
      {"relay: a:1\nlinks: [[A, lobby-]]",
       "share.links[0].prefix: \"lobby-\" may only hold a-z, 0-9 and - inside (52 at most)"},
      {"relay: a:1\nstate_file: .share/state.json", ""},
      {"relay: a:1\nstate_file: /tmp/s", "share.state_file: \"/tmp/s\" must be a path inside the workspace"},
      {"relay: a:1\nstate_file: ../s", "share.state_file: \"../s\" must be a path inside the workspace"},
      {"relay: a:1\nstate_file: a/../s", "share.state_file: \"a/../s\" must be a path inside the workspace"},
  };
  for (const auto& c : cases) {
    // The table holds just the inner text; the file's name in front and the full stop at the end
    // are added here. An empty problem expects an empty message, which is what `problem_of` gives
    // for a section that passes.
    EXPECT_EQ(problem_of(c.text), c.problem.empty() ? "" : "varu-dev.yml isn't valid: " + c.problem + ".") << c.text;
  }
}

// The second text has no `relay` and still reads, because a missing relay is refused by
// `validate_share` and not by the reader. A default `YamlValue` is null and gives no section.
TEST(ShareSection, TokenVariableName) {
  EXPECT_EQ(share_token_env_name(share("relay: a:1")), "VARU_RELAY_TOKEN");
  EXPECT_EQ(share_token_env_name(share("token_env: ' MY_TOKEN '")), "MY_TOKEN");
  EXPECT_FALSE(read_share_section(YamlValue()).value().has_value());
}

}  // namespace
}  // namespace varu::dev
