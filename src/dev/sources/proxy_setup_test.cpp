/*
 * Compares the exact text produced by the TOML edits, then writes a proxy's files from small jars
 * made on the spot. The first two tests work on strings alone; the last one uses a temporary
 * folder and also covers jars without a usable default and a write that fails.
 */
#include "dev/sources/proxy_setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "game/zip_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev::sources {
namespace {

using game::testing::write_zip;
using varu::testing::TempDir;

// What the five `set_toml_key` calls make of an empty base with port 25577, in call order; the
// last check of the next test but one relies on both.
constexpr std::string_view kTop =
    "bind = \"127.0.0.1:25577\"\nonline-mode = false\nplayer-info-forwarding-mode = \"modern\"\n"
    "forwarding-secret-file = \"forwarding.secret\"\nmotd = \"<#09add3>A Varu dev network\"\n";

TEST(ProxySetup, TomlKeysAndTables) {
  struct Case {
    std::string_view text, want;
  };
  // set_toml_key "k" to 1.
  const Case keys[] = {
      {"", "k = 1\n"},
      {"a = 2\nk = 0\nk=9\n", "a = 2\nk = 1\n"},
      {"# c\r\n  k  = 0\n[t]\nk = 5\n", "# c\nk = 1\n[t]\nk = 5\n"},
      {"a = 2\n[t]\nk = 5\n", "a = 2\nk = 1\n[t]\nk = 5\n"},
      {"[[arr]]\nk = 0\n", "[[arr]]\nk = 1\n"},  // "[[" opens no table: the line is top-level
      {"kk = 0\nk.x = 1", "kk = 0\nk.x = 1\nk = 1\n"},
  };
  // The empty text never enters the loop and gets its line at the end. In the second row the first
  // "k" is replaced and the later "k=9" is dropped.
  for (const auto& c : keys) EXPECT_EQ(set_toml_key(c.text, "k", "1"), c.want) << c.text;

  const Case tables[] = {
      {"a = 1\n", "a = 1\n\n[t]\nx = 1\n"},
      {"[t]\n# old\nold = 1\n\n[u]\nkeep = 1\n", "[t]\nx = 1\n[u]\nkeep = 1\n"},
      {"  [t]  \nold = 1\n[t]\nagain = 1\n", "  [t]  \nx = 1\n[t]\nx = 1\n"},
      {"[t.sub]\nz = 1\n", "[t.sub]\nz = 1\n\n[t]\nx = 1\n"},
  };
  // The third row has the table twice, and both copies receive the new body. In the fourth,
  // "[t.sub]" is a different table, so "[t]" is appended after an empty line.
  for (const auto& c : tables) EXPECT_EQ(replace_toml_table(c.text, "t", "x = 1\n"), c.want) << c.text;
}

TEST(ProxySetup, VelocityTomlFromTheJarsDefault) {
  const std::string base =
      "# Config version. Do not change this\nconfig-version = \"2.7\"\n# What port should the proxy be bound to?\n"
      "bind = \"0.0.0.0:25577\"\nmotd = \"<#09add3>A Velocity Server\"\n"
      "[servers]\n# Configure your servers here.\nlobby = \"127.0.0.1:30066\"\nfactions = \"127.0.0.1:30067\"\n"
      "try = [\n  \"lobby\"\n]\n\n[forced-hosts]\n\"lobby.example.com\" = [\n  \"lobby\"\n]\n\n"
      "[advanced]\ncompression-threshold = 256\nonline-mode = true\n";
  const std::string text = velocity_toml_text(base, 30000, {{"lobby", 30001}, {"game", 30003}});
  // `bind` and `motd` change in place. The other three keys are absent from the top level, so they
  // land just above "[servers]", and the `online-mode` under "[advanced]" stays true. The comment
  // and the multi-line `try` inside "[servers]" go with the old body.
  EXPECT_EQ(text,
            "# Config version. Do not change this\nconfig-version = \"2.7\"\n# What port should the proxy be bound "
            "to?\nbind = \"127.0.0.1:30000\"\nmotd = \"<#09add3>A Varu dev network\"\nonline-mode = false\n"
            "player-info-forwarding-mode = \"modern\"\nforwarding-secret-file = \"forwarding.secret\"\n"
            "[servers]\nlobby = \"127.0.0.1:30001\"\ngame = \"127.0.0.1:30003\"\ntry = [\"lobby\", \"game\"]\n"
            "[forced-hosts]\n[advanced]\ncompression-threshold = 256\nonline-mode = true\n");

  // With no base text both tables are appended, each after an empty line, and the empty backend
  // list still yields a `try` entry.
  EXPECT_EQ(velocity_toml_text("", 25577, {}),
            std::string(kTop) + "\n[servers]\ntry = []\n\n[forced-hosts]\n");
}

TEST(ProxySetup, FilesFromJarsGoodAndBad) {
  TempDir dir;
  write_zip(dir / "velocity.jar", {{"default-velocity.toml", "config-version = \"2.7\"\nbind = \"0.0.0.0:25577\"\n"}});
  // The "proxy" folder doesn't exist yet; the call has to create it.
  ASSERT_TRUE(write_velocity_files(dir / "proxy", dir / "velocity.jar", {{"lobby", 30001}}, 30000, "0123abcd"));
  EXPECT_EQ(TempDir::read(dir / "proxy" / "forwarding.secret"), "0123abcd");
  // Checking the start is enough to show that the jar's own text was the base, since
  // `config-version` isn't among the bench's keys.
  EXPECT_TRUE(TempDir::read(dir / "proxy" / "velocity.toml").starts_with("config-version = \"2.7\"\n"
                                                                         "bind = \"127.0.0.1:30000\"\n"));

  // Jars that give no base text: not a ZIP, no entry, a bomb over 1 MiB, not UTF-8, no jar at all.
  dir.write("text.jar", "not a zip");
  write_zip(dir / "empty.jar", {{"other.txt", "x"}});
  // 8 MiB of zeros packs into a tiny archive, so the limit has to apply to the unpacked size.
  write_zip(dir / "bomb.jar", {{"default-velocity.toml", std::string(8u << 20, '\0')}});
  // The byte 0xE9 opens a three-byte UTF-8 sequence, but a quote follows it, so the text is
  // invalid.
  write_zip(dir / "latin1.jar", {{"default-velocity.toml", "motd = \"caf\xe9\"\n"}});
  for (const char* jar : {"text.jar", "empty.jar", "bomb.jar", "latin1.jar", "missing.jar"})
    EXPECT_EQ(default_velocity_toml(dir / jar), "") << jar;

  // A velocity.toml that can't be written leaves the secret unwritten.
  dir.write("blocked/velocity.toml/inside", "a folder where the file should be");
  EXPECT_FALSE(write_velocity_files(dir / "blocked", dir / "velocity.jar", {}, 30000, "s"));
  EXPECT_FALSE(std::filesystem::exists(dir / "blocked" / "forwarding.secret"));
}

}  // namespace
}  // namespace varu::dev::sources
