/*
 * Runs the template expander and the bracket form over tables of inputs, comparing either the
 * resulting text or the exact reason in the error. The cases share one data map, whose odd entries
 * exist to test edge cases.
 */
#include "game/forge/arg_templates.h"

#include <gtest/gtest.h>

namespace varu::game::forge {
namespace {

// ODD holds text that looks like a template itself, which shows that inserted values aren't
// scanned again. The empty key makes {} a valid token.
const DataMap kData = {{"MINECRAFT_JAR", "/store/versions/1.20.1/1.20.1.jar"},
                       {"SIDE", "client"},
                       {"ODD", "{SIDE}\\x"},
                       {"", "empty key"}};

TEST(ExpandTemplate, TokensLiteralsAndEscapes) {
  // Each pair is a template and its expected text. The escaped two-byte character near the end
  // must come through whole, not split after its first byte.
  const std::pair<const char*, const char*> cases[] = {
      {"{MINECRAFT_JAR}", "/store/versions/1.20.1/1.20.1.jar"},
      {"{SIDE}", "client"},
      {"--side={SIDE}!", "--side=client!"},
      {"'{SIDE}'", "{SIDE}"},
      {"\\{SIDE\\}", "{SIDE}"},
      {"{ODD}", "{SIDE}\\x"},  // values are never expanded again
      {"{}", "empty key"},
      {"a}]b[", "a}]b["},
      {"{SI\\}DE}", ""},  // fails below: the key holds "}"
      {"'it\\'s'", "it's"},
      {"\\\xC3\xA9", "\xC3\xA9"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    auto r = expand_template(in, kData);
    // The view makes this a comparison of text; comparing the bare pointers would compare
    // addresses.
    if (std::string_view(in) == "{SI\\}DE}") {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().get<core::InvalidDataError>()->reason, "the unknown token SI}DE in \"{SI\\}DE}\"");
      continue;
    }
    ASSERT_TRUE(r) << in << ": " << r.error().to_string();
    EXPECT_EQ(*r, out) << in;
  }
}

TEST(ExpandTemplate, Failures) {
  const std::pair<const char*, const char*> cases[] = {
      {"{SIDE", "an unclosed token in \"{SIDE\""},
      {"'open", "an unclosed token in \"'open\""},
      {"x\\", "a bad escape in \"x\\\""},
      {"{SIDE\\", "a bad escape in \"{SIDE\\\""},
      {"{NOPE}", "the unknown token NOPE in \"{NOPE}\""},
  };
  for (const auto& [in, reason] : cases) {
    auto r = expand_template(in, kData);
    ASSERT_FALSE(r) << in;
    const auto* e = r.error().get<core::InvalidDataError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->what, "install_profile.json");
    EXPECT_EQ(e->reason, reason);
  }
  // Without the empty key the same {} fails. The reason then has two spaces in a row, because the
  // token printed between them is empty.
  DataMap no_empty = kData;
  no_empty.erase("");
  EXPECT_EQ(expand_template("{}", no_empty).error().get<core::InvalidDataError>()->reason,
            "the unknown token  in \"{}\"");
}

TEST(ResolveProcessorArg, BracketsNameLibraryFiles) {
  const std::filesystem::path libs = "/data/store/libraries";
  auto lib = resolve_processor_arg("[net.minecraft:client:1.20.1:mappings@txt]", kData, libs);
  ASSERT_TRUE(lib);
  EXPECT_EQ(*lib, "/data/store/libraries/net/minecraft/client/1.20.1/client-1.20.1-mappings.txt");
  // With no closing bracket this isn't a coordinate, so it is expanded as ordinary text and only
  // {SIDE} changes.
  EXPECT_EQ(*resolve_processor_arg("[{SIDE}", kData, libs), "[client");
  EXPECT_EQ(*resolve_processor_arg("[", kData, libs), "[");
  // These have both brackets, so they must parse as coordinates and never fall back to expansion.
  // The last one shows that {SIDE} isn't replaced before parsing.
  for (const char* bad : {"[not a coordinate]", "[]", "[{SIDE}:a:b:c:d]"}) {
    auto r = resolve_processor_arg(bad, kData, libs);
    ASSERT_FALSE(r) << bad;
    // Takes off the two brackets, because the error quotes only the inner text; for "[]" that is
    // empty.
    const std::string inner = std::string(bad).substr(1, std::string(bad).size() - 2);
    EXPECT_EQ(r.error().get<core::InvalidDataError>()->reason, "bad coordinate \"" + inner + "\"");
  }
}

}  // namespace
}  // namespace varu::game::forge
