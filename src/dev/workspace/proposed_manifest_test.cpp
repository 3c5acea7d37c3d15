/*
 * Checks the proposed manifest from two sides: its exact text for chosen servers, and its meaning
 * when the manifest reader loads it again. The exact text pins layout, key order and trailing
 * comments, so a change in wording must be made here too. The round trip varies names, ids, paths
 * and missing fields, and catches quoting that looks right but reads back as another value.
 */
#include "dev/workspace/proposed_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command_error.h"
#include "dev/manifest/manifest_load.h"
#include "dev/workspace/workspace_detect.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

// Has every field the writer looks at, so its override line shows all the keys and its comment
// both version and port.
DetectedServer paper_lobby() {
  DetectedServer s;
  s.id = "lobby";
  s.path = "lobby";
  s.kind = "paper";
  s.flavor = "paper";
  s.version = "1.21.4";
  s.jar = "paper-1.21.4-232.jar";
  s.start = {"{java}", "-Xmx2048M", "-jar", "paper-1.21.4-232.jar", "nogui"};
  s.java = 21;
  s.memory_mb = 2048;
  s.port = 25565;
  return s;
}

// Leaves the port unset, which gives the comment with a version alone.
DetectedServer proxy() {
  DetectedServer s;
  s.id = "proxy";
  s.path = "proxy";
  s.kind = "velocity";
  s.flavor = "velocity";
  s.version = "3.4.0";
  s.start = {"{java}", "-Xmx512M", "-jar", "velocity.jar"};
  s.java = 21;
  s.memory_mb = 512;
  return s;
}

// Spelled out again rather than shared with the writer, so an edit to the header there fails the
// test. Both exact texts below start with it.
constexpr std::string_view kHeader =
    "# Proposed by the Varu Launcher from the servers it found here: edit it freely. Every key:\n"
    "# `varu dev workspace reference`; check it with `varu dev workspace check`.\n"
    "version: 1\n";

TEST(ProposedManifest, WritesTheExactText) {
  // With no servers the `list:` key stays, but variants and overrides are gone.
  EXPECT_EQ(proposed_manifest_text("my net", {}), std::string(kHeader) +
                                                      "name: 'my net'\n"
                                                      "servers:\n"
                                                      "  list:\n"
                                                      "run:\n"
                                                      "  ready: 'Done \\([0-9.,]+s\\)!'\n"
                                                      "ports: [server_properties, velocity_toml, steward]\n");

  // Its id reads as a number and must be quoted in the list and as an override key. Java is set
  // but the start command has no {java} word, so no java key is expected.
  DetectedServer scripted;
  scripted.id = "1.21";
  scripted.path = ".";
  scripted.kind = "vanilla";
  scripted.flavor = "vanilla";
  scripted.start = {"sh", "start.sh"};
  scripted.java = 17;
  scripted.memory_mb = 2048;
  scripted.port = 25570;
  // The least a server can have: no start, java, version or port. Its kind goes into the override
  // and its differing flavor into the comment.
  DetectedServer bare;
  bare.id = "w";
  bare.path = "w";
  bare.kind = "paper";
  bare.flavor = "unknown";
  bare.memory_mb = 2048;
  // A second velocity server must not add a second variant. Without a version but with a port, it
  // also covers the last form of the comment.
  DetectedServer second_proxy = proxy();
  second_proxy.id = "edge";
  second_proxy.path = "edge";
  second_proxy.version.reset();
  second_proxy.port = 25577;

  EXPECT_EQ(proposed_manifest_text("net", {paper_lobby(), proxy(), scripted, bare, second_proxy}),
            std::string(kHeader) +
                "name: net\n"
                "servers:\n"
                "  list:\n"
                "    - { path: lobby, id: lobby }\n"
                "    - { path: proxy, id: proxy }\n"
                "    - { path: ., id: '1.21' }\n"
                "    - { path: w, id: w }\n"
                "    - { path: edge, id: edge }\n"
                "run:\n"
                "  ready: 'Done \\([0-9.,]+s\\)!'\n"
                "variants:\n"
                "  - when: { file: velocity.toml }\n"
                "    kind: velocity\n"
                "    stop: end\n"
                "    order: 100          # backends first, the proxy last\n"
                "overrides:\n"
                "  lobby: { kind: paper, start: ['{java}', -Xmx2048M, -jar, paper-1.21.4-232.jar, nogui], java: 21, "
                "memory_mb: 2048 }  # paper 1.21.4, port 25565\n"
                "  proxy: { start: ['{java}', -Xmx512M, -jar, velocity.jar], java: 21, memory_mb: 512 }  # velocity "
                "3.4.0\n"
                "  '1.21': { kind: vanilla, start: [sh, start.sh], memory_mb: 2048 }  # vanilla, port 25570\n"
                "  w: { kind: paper, memory_mb: 2048 }  # unknown\n"
                "  edge: { start: ['{java}', -Xmx512M, -jar, velocity.jar], java: 21, memory_mb: 512 }  # velocity, "
                "port 25577\n"
                "ports: [server_properties, velocity_toml, steward]\n");
}

TEST(ProposedManifest, QuotesScalarsThatWouldReadAsSomethingElse) {
  // Near misses sit beside real matches: "1e" lacks its exponent digits and "e5" its leading ones,
  // so both stay plain while "1e5" is quoted. "NULL" and "Yes" show that case doesn't matter.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"1.21", "'1.21'"},       {"1.21.4", "1.21.4"},       {"25565", "'25565'"}, {".", "."},
      {"-Xmx2048M", "-Xmx2048M"}, {"./start.sh", "./start.sh"}, {"Yes", "'Yes'"},   {"off", "'off'"},
      {"NULL", "'NULL'"},       {"on", "'on'"},             {"", "''"},           {"it's", "'it''s'"},
      {"my net", "'my net'"},   {"café", "'café'"},         {"1e5", "'1e5'"},     {"-.5", "'-.5'"},
      {"+Inf", "'+Inf'"},       {"nan", "'nan'"},           {"1e", "1e"},         {"e5", "e5"},
      {"{java}", "'{java}'"},   {"a_b/c-d", "a_b/c-d"},     {"1.", "'1.'"},       {"-", "-"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(yaml_scalar(text), want) << text;
}

// Whatever detection finds, the text it proposes reads back as a valid
// manifest naming the same servers.
TEST(ProposedManifest, EveryProposalValidates) {
  const std::vector<std::string> names = {"net", "1.21", "Yes", "it's mine", "café", "null", "x y'z"};
  const std::vector<std::string> ids = {"lobby", "1-20", "25565", "on", "yes", "server"};
  testing::TempDir dir;
  std::size_t n = 0;
  for (const auto& name : names) {
    std::vector<DetectedServer> servers;
    // The list grows with each name, from one server in the first round to all six ids in the last
    // two.
    for (std::size_t i = 0; i < ids.size() && i <= n; ++i) {
      DetectedServer s = (i + n) % 3 == 0 ? proxy() : paper_lobby();
      // The index is appended from the second id on, so "25565" becomes "255652", still all digits
      // and in need of quotes.
      s.id = ids[i] + (i > 0 ? std::to_string(i) : "");
      // Two paths differ from their ids: one with a space and a quote, one that would read as a
      // number.
      s.path = i == 2 ? "sub dir/it's" : i == 3 ? "1.21" : s.id;
      // The differing divisors 3, 4 and 5 mix proxies, missing start commands and missing versions
      // and ports in changing combinations.
      if ((i + n) % 4 == 1) s.start.clear();
      if ((i + n) % 5 == 2) s.version.reset(), s.port.reset();
      servers.push_back(s);
    }
    ++n;
    const std::string text = proposed_manifest_text(name, servers);
    auto value = read_yaml_value(text, kManifestFile);
    ASSERT_TRUE(value) << text << core::error_user_message(value.error());
    auto loaded = validate_manifest(dir.path(), *value);
    ASSERT_TRUE(loaded) << text << core::error_user_message(loaded.error());
    EXPECT_EQ(loaded->manifest.servers.list.size(), servers.size()) << text;
    // Paths are compared by position, so the list must keep the order detection gave. Looking up
    // the unquoted id proves that the override key lost its quotes on reading.
    for (std::size_t i = 0; i < servers.size(); ++i) {
      EXPECT_EQ(loaded->manifest.servers.list[i].path, servers[i].path) << text;
      EXPECT_TRUE(loaded->manifest.overrides.contains(servers[i].id)) << text;
    }
    EXPECT_EQ(loaded->manifest.name, name) << text;
  }
}

}  // namespace
}  // namespace varu::dev
